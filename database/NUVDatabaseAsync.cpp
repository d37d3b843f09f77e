#include <nuv/InstallationSettings.h>
#include <nuv/NUVDatabase.h>
#include <nuv/Wipe.h>

#include <QCoreApplication>

#include "AsyncWorkers.h"
#include "NUVDatabasePrivate.h"

namespace {

constexpr int kMostAsyncAttachments = 16;

// A value of RunQuery's parameters as the query takes it; nothing is sent before every value
// is known.
void bindParam(TNUVQuery& query, const QString& name, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        query.setParamNull(name);
        return;
    }
    switch (value.typeId()) {
        case QMetaType::Int:
            query.setParam(name, qint32(value.toInt()));
            return;
        case QMetaType::LongLong:
            query.setParam(name, qint64(value.toLongLong()));
            return;
        case QMetaType::QString:
            query.setParam(name, value.toString());
            return;
        default:
            throw nuv::DatabaseError(
                QStringLiteral("Der Parameter '%1' hat den Typ %2, den die Abfrage nicht "
                               "annimmt (ein Text, eine ganze Zahl oder NULL); es wurde nichts "
                               "gesendet.")
                    .arg(name, QLatin1String(value.metaType().name())));
    }
}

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
        End(std::current_exception());
        return;
    }
    settings.server = d->sServerName;
    settings.port = d->iServerPort;
    settings.database = d->sDatabaseName;
    settings.user = d->sUsername;
    settings.password = d->sPassword;  // shared with the setting, not copied
    settings.versionMin = d->sDBVersionMin;
    d->workers->submit(settings, d->iStatementTimeLimit, Future, std::move(Work), std::move(End));
    nuv::wipe(settings.password);
}

QFuture<TNUVQueryResult> TNUVDatabase::RunQuery(const QString& SQL, const QVariantMap& Params) {
    return Run([SQL, Params](TNUVDatabase& worker) {
        TNUVQueryPtr query(worker.PrepareNewDBQuery(SQL));
        for (auto param = Params.cbegin(); param != Params.cend(); ++param)
            bindParam(*query, param.key(), param.value());
        return TNUVDatabasePrivate::openCounted(*query);
    });
}

int TNUVDatabase::AsyncAttachments() const {
    if (d->iAsyncAttachments != 0) return d->iAsyncAttachments;
    return nuv::InstallationSettings::asyncAttachments(QCoreApplication::applicationDirPath());
}

void TNUVDatabase::SetAsyncAttachments(int Count) {
    d->iAsyncAttachments = qBound(1, Count, kMostAsyncAttachments);
    if (d->workers) d->workers->setLimit(d->iAsyncAttachments);
}
