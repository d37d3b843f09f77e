/*
 * Runs work on worker databases apart from the caller's connection and reports the outcome through
 * a QFuture. RunQuery packs a statement and its parameters into a callable for Run. RunOnWorker
 * requires an open connection, creates the worker pool on first use and submits the work with the
 * current settings.
 */
#include <nuv/InstallationSettings.h>
#include <nuv/NUVDatabase.h>
#include <nuv/Wipe.h>

#include <QCoreApplication>

#include "AsyncWorkers.h"
#include "NUVDatabasePrivate.h"

namespace {

constexpr int kMostAsyncAttachments = 16;

}  // namespace

void TNUVDatabase::RunOnWorker(const QFuture<void>& Future, std::function<void(TNUVDatabase&)> Work,
                               std::function<void(std::exception_ptr)> End) {
    nuv::db::WorkerSettings settings;
    try {
        if (!Connected()) throw nuv::Exception(QStringLiteral("Datenbank nicht verbunden"));
        if (d->iAsyncAttachments == 0) d->iAsyncAttachments = AsyncAttachments();
        if (!d->workers) d->workers = std::make_unique<nuv::db::AsyncWorkers>();
        d->workers->setLimit(d->iAsyncAttachments);
    } catch (...) {
        // Failures before the submit are handed to End, so the caller gets no exception from this
        // call.
        End(std::current_exception());
        return;
    }
    settings.connection = d->connectionSettings();
    settings.versionMin = d->sDBVersionMin;
    d->workers->submit(settings, d->iStatementTimeLimit, Future, std::move(Work), std::move(End));
    // The local settings hold a password of their own, which is wiped once submit has returned.
    nuv::wipe(settings.connection.password);
}

QFuture<TNUVQueryResult> TNUVDatabase::RunQuery(const QString& SQL, const QVariantMap& Params) {
    // SQL and Params are captured by value, because the callable can run after this function has
    // returned.
    return Run([SQL, Params](TNUVDatabase& worker) {
        TNUVQueryPtr query(worker.PrepareNewDBQuery(SQL));
        for (auto param = Params.cbegin(); param != Params.cend(); ++param)
            query->setParamVariant(param.key(), param.value());
        return TNUVDatabasePrivate::openCounted(*query);
    });
}

int TNUVDatabase::AsyncAttachments() const {
    if (d->iAsyncAttachments != 0) return d->iAsyncAttachments;
    return nuv::InstallationSettings::asyncAttachments(QCoreApplication::applicationDirPath());
}

void TNUVDatabase::SetAsyncAttachments(int Count) {
    // Bounded to 1 to 16: a Count of 0 becomes 1, which keeps 0 free to mean "not set yet".
    d->iAsyncAttachments = qBound(1, Count, kMostAsyncAttachments);
    if (d->workers) d->workers->setLimit(d->iAsyncAttachments);
}
