/*
 * Times a list of transactions sent straight through Firebird's object API. A fresh attachment is
 * opened over TCP on the local host, and a map keyed by SQL text holds the prepared statements, so
 * a text seen again in a later transaction skips the prepare. Prepared statements and the
 * attachment share one status wrapper, which turns a failed call into an FbException; that leaves
 * here as a std::runtime_error. The statements belong to the attachment and must be released
 * before it is detached.
 */
#include "FirebirdLimits.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace bench {

namespace {

using namespace Firebird;

IMaster* master() {
    static IMaster* const instance = fb_get_master_interface();
    return instance;
}

// Text longer than the buffer is cut. The exception holds its own clone of the status, so this
// still works after the caller has disposed its own.
std::runtime_error firebirdError(const FbException& e) {
    char text[1024];
    master()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    return std::runtime_error(text);
}

// A statement prepared once, its parameters bound as text in the order they appear.
class PreparedStatement {
public:
    PreparedStatement(ThrowStatusWrapper& status, IAttachment* attachment, ITransaction* transaction,
                      const Statement& statement)
        : m_status(status) {
        static const QRegularExpression parameter(QStringLiteral(":([a-z]+)"));
        QString sql = statement.sql;
        // Names are collected before the replacement removes them. One that occurs twice is listed
        // twice: ":a, :b, :a" gives a, b, a and three question marks, so list index and parameter
        // index agree.
        for (auto it = parameter.globalMatch(sql); it.hasNext();) m_names << it.next().captured(1);
        sql.replace(parameter, QStringLiteral("?"));
        m_statement = attachment->prepare(&status, transaction, 0, sql.toLatin1().constData(),
                                          SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
        bindAsText();
        // A non-null m_output is what later makes run() open a cursor instead of executing.
        if (statement.returnsRows) {
            m_output = m_statement->getOutputMetadata(&status);
            m_row.resize(m_output->getMessageLength(&status));
        }
    }
    ~PreparedStatement() {
        if (m_output) m_output->release();
        if (m_input) m_input->release();
        if (m_statement) m_statement->release();
    }
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    void run(ITransaction* transaction, const QMap<QString, QString>& values) {
        // A name missing from values is bound as empty text, not as NULL.
        for (int i = 0; i < m_names.size(); ++i) setText(unsigned(i), values.value(m_names[i]));
        if (!m_output) {
            m_statement->execute(&m_status, transaction, m_input, m_buffer.data(), nullptr, nullptr);
            return;
        }
        IResultSet* rows = m_statement->openCursor(&m_status, transaction, m_input, m_buffer.data(),
                                                   m_output, 0);
        // The body is empty because fetching is the work being measured; each row overwrites the
        // last in m_row.
        while (rows->fetchNext(&m_status, m_row.data()) == IStatus::RESULT_OK) {
        }
        rows->close(&m_status);
    }

private:
    static constexpr unsigned kTextLength = 200;
    static constexpr unsigned kCharsetNone = 0;

    // Every parameter as a text the server converts to the column's type.
    void bindAsText() {
        IMessageMetadata* described = m_statement->getInputMetadata(&m_status);
        IMetadataBuilder* builder = described->getBuilder(&m_status);
        described->release();
        for (unsigned i = 0; i < unsigned(m_names.size()); ++i) {
            // The added low bit marks the type as nullable, which goes with the null indicator
            // that setText() writes.
            builder->setType(&m_status, i, SQL_VARYING + 1);
            builder->setLength(&m_status, i, kTextLength);
            builder->setCharSet(&m_status, i, kCharsetNone);
        }
        m_input = builder->getMetadata(&m_status);
        builder->release();
        // The size must come from the rebuilt metadata, since the text types change the layout the
        // server described.
        m_buffer.assign(m_input->getMessageLength(&m_status), 0);
    }

    // A varying field is a two-byte length followed by the characters: "HLF 12" stores 6, then six
    // bytes. Bytes left from a longer earlier value lie beyond the length and are ignored. Values
    // over kTextLength are cut, and a zero indicator means not NULL.
    void setText(unsigned index, const QString& value) {
        const QByteArray text = value.toLatin1().left(kTextLength);
        unsigned char* field = m_buffer.data() + m_input->getOffset(&m_status, index);
        const auto length = static_cast<unsigned short>(text.size());
        std::memcpy(field, &length, sizeof length);
        std::memcpy(field + sizeof length, text.constData(), size_t(text.size()));
        std::memset(m_buffer.data() + m_input->getNullOffset(&m_status, index), 0, sizeof(short));
    }

    ThrowStatusWrapper& m_status;
    IStatement* m_statement = nullptr;
    IMessageMetadata* m_input = nullptr;
    IMessageMetadata* m_output = nullptr;
    QStringList m_names;
    std::vector<unsigned char> m_buffer;
    std::vector<unsigned char> m_row;
};

IAttachment* attach(ThrowStatusWrapper& status, const Database& database) {
    IXpbBuilder* dpb = master()->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB,
                                                                  nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, database.user.toLatin1().constData());
    dpb->insertString(&status, isc_dpb_password, database.password.toLatin1().constData());
    dpb->insertString(&status, isc_dpb_lc_ctype, "ISO8859_1");
    const QByteArray address = "inet://127.0.0.1:3050/" + database.path.toLatin1();
    IAttachment* attachment =
        master()->getDispatcher()->attachDatabase(&status, address.constData(),
                                                  dpb->getBufferLength(&status),
                                                  dpb->getBuffer(&status));
    // The builder owns the buffer passed to attachDatabase, so it goes after that call.
    dpb->dispose();
    return attachment;
}

}  // namespace

double runPreparedOnce(const Database& database, const std::vector<Transaction>& work) {
    ThrowStatusWrapper status(master()->getStatus());
    IAttachment* attachment = nullptr;
    double seconds = 0;
    try {
        QElapsedTimer clock;
        clock.start();
        attachment = attach(status, database);
        {
            // The inner scope destroys the statements before the detach below, and on an exception
            // before the handler releases the attachment.
            std::map<QString, std::unique_ptr<PreparedStatement>> prepared;
            for (const Transaction& transaction : work) {
                ITransaction* t = attachment->startTransaction(&status, 0, nullptr);
                for (const Statement& statement : transaction) {
                    auto& slot = prepared[statement.sql];
                    if (!slot)
                        slot = std::make_unique<PreparedStatement>(status, attachment, t, statement);
                    slot->run(t, statement.values);
                }
                t->commit(&status);
            }
            // Read before the scope ends, so connecting and preparing count, but releasing the
            // statements and detaching do not.
            seconds = clock.nsecsElapsed() / 1e9;
        }
        attachment->detach(&status);
    } catch (const FbException& e) {
        // Still null if attaching itself failed.
        if (attachment) attachment->release();
        status.dispose();
        throw firebirdError(e);
    }
    status.dispose();
    return seconds;
}

}  // namespace bench
