/*
 * Turns calls on Firebird's client interface into Qt values and DatabaseError exceptions. A
 * statement goes from prepare to run, which packs its parameters into one input message, executes
 * it and unpacks the output rows; selectOnce wraps that path in a short transaction of its own.
 * Calls made with a Status throw when the client reports an error, and the status codes then tell
 * a lost connection from a server out of reach. Clean-up and cancelling go through quietly
 * instead, with a status of their own, so that they neither throw nor overwrite the error under
 * way.
 */
#include "FirebirdClient.h"

#include <ibase.h>
#include <iberror.h>

#include <QDateTime>
#include <algorithm>
#include <cstring>
#include <initializer_list>

using namespace Firebird;

namespace nuv::fb {

namespace {

constexpr unsigned kCharsetLatin1 = 21;  // ISO8859_1 in Firebird's character set numbering
constexpr unsigned kDialect = SQL_DIALECT_V6;

// Each discard needs its own status: a failure there must not disturb the one being reported.
template <class Fn>
bool quietly(Fn&& fn) {
    // The scope covers the status as well as the call, because the client may read its
    // configuration in either.
    const CLocaleScope cLocale;
    IStatus* raw = master()->getStatus();
    // CheckStatusWrapper records an error without throwing it, unlike Status, so the dispose below
    // is reached after a failed call too.
    CheckStatusWrapper status(raw);
    fn(&status);
    // Read before dispose, which frees the status. Warnings alone still count as success.
    const bool ok = !(status.getState() & IStatus::STATE_ERRORS);
    raw->dispose();
    return ok;
}

QString formatStatus(const IStatus* status) {
    // The client reads its message file here, and its configuration if no attach has yet.
    const CLocaleScope cLocale;
    QByteArray buffer(4096, '\0');
    const unsigned length =
        util()->formatStatus(buffer.data(), unsigned(buffer.size()), const_cast<IStatus*>(status));
    // The length reported is capped at the buffer's size, and the zero bytes behind the text are
    // cut off.
    buffer.truncate(qMin<qsizetype>(length, buffer.size()));
    return QString::fromLatin1(buffer).trimmed();
}

// Copies bytewise, since a field's offset in a message need not suit T's alignment once it is
// added to the buffer's address. The bounds are not checked: offset must come from the metadata
// the buffer was sized by.
template <class T>
void put(std::vector<unsigned char>& buffer, unsigned offset, const T& value) {
    std::memcpy(buffer.data() + offset, &value, sizeof(T));
}

// The counterpart of put, with the same precondition on offset; T must have exactly the width the
// column's type has in the message.
template <class T>
T get(const unsigned char* buffer, unsigned offset) {
    T value;
    std::memcpy(&value, buffer + offset, sizeof(T));
    return value;
}

// Gives a scaled integer as text, so that no decimal is lost to binary rounding. The scale is
// Firebird's power of ten: 12345 with scale -2 becomes "123.45".
QString scaledDecimal(qint64 value, int scale) {
    const bool negative = value < 0;
    // Negated as unsigned, because the smallest qint64 has no positive counterpart and negating it
    // as signed would overflow.
    QString digits = QString::number(negative ? 0 - quint64(value) : quint64(value));
    const int decimals = -scale;
    // A scale of zero or more has no decimal point and appends zeros: 12 with scale 2 gives
    // "1200".
    if (decimals <= 0) return QString::number(value) + QString(scale, u'0');
    // Pads until one digit stands before the point: for -5 with scale -2, "5" becomes "005", then
    // "0.05", and the sign goes in front last, for "-0.05". With the sign added earlier, it would
    // be counted as a digit.
    if (digits.size() <= decimals) digits = QString(decimals - digits.size() + 1, u'0') + digits;
    digits.insert(digits.size() - decimals, u'.');
    if (negative) digits.prepend(u'-');
    return digits;
}

QDateTime toDateTime(ISC_DATE date, ISC_TIME time) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, frac = 0;
    util()->decodeDate(date, &y, &mo, &d);
    util()->decodeTime(time, &h, &mi, &s, &frac);
    // Ten-thousandths become milliseconds by integer division, so the last digit is dropped: 1239
    // gives 123 ms. No time zone is passed, so QDateTime takes the parts as local time.
    return QDateTime(QDate(int(y), int(mo), int(d)),
                     QTime(int(h), int(mi), int(s), int(frac / 10)));
}

ISC_DATE toIscDate(QDate date) {
    return util()->encodeDate(unsigned(date.year()), unsigned(date.month()), unsigned(date.day()));
}

// Firebird counts 1/10,000 s; a QTime holds whole milliseconds.
ISC_TIME toIscTime(QTime time) {
    return util()->encodeTime(unsigned(time.hour()), unsigned(time.minute()),
                              unsigned(time.second()), unsigned(time.msec()) * 10);
}

// Collects the whole blob in memory, as a QString for text and a QByteArray otherwise. The blob id
// is valid within its transaction, so this runs while the row is being read and not later.
QVariant readBlob(Status& status, IAttachment* attachment, ITransaction* transaction, ISC_QUAD id,
                  bool text) {
    Handle<IBlob> blob(attachment->openBlob(&status, transaction, &id, 0, nullptr));
    QByteArray data;
    char segment[16384];
    for (;;) {
        unsigned length = 0;
        const int rc = blob->getSegment(&status, sizeof segment, segment, &length);
        // The end of the blob is the one way out of the loop besides an exception from status. A
        // segment longer than the buffer comes in parts, which are appended alike: 40,000 bytes in
        // one segment arrive as 16,384, 16,384 and 7,232.
        if (rc == IStatus::RESULT_NO_DATA) break;
        data.append(segment, length);
    }
    // A close that succeeds releases the blob, so take then empties the handle to prevent a second
    // release. If close throws, the handle still owns the blob.
    blob->close(&status);
    blob.take();
    if (text) return QString::fromLatin1(data);
    return data;
}

// Reads one column out of a row's message into a QVariant that no longer depends on the row
// buffer, which run overwrites with the next fetch.
QVariant readValue(Status& status, IAttachment* attachment, ITransaction* transaction,
                   IMessageMetadata* meta, unsigned index, const unsigned char* row) {
    // The null indicator decides first: with a null, the bytes at the value's offset mean nothing.
    if (get<short>(row, meta->getNullOffset(&status, index)) != 0) return {};
    const unsigned offset = meta->getOffset(&status, index);
    // The lowest bit of a type only marks it as nullable. Clearing it lets one case serve both
    // forms: 449 becomes 448, SQL_VARYING.
    const unsigned type = meta->getType(&status, index) & ~1u;
    const int scale = meta->getScale(&status, index);
    switch (type) {
        case SQL_TEXT: {
            QString value = QString::fromLatin1(reinterpret_cast<const char*>(row + offset),
                                                meta->getLength(&status, index));
            // Fixed-length text comes padded; the padding is not part of the value.
            qsizetype end = value.size();
            while (end > 0 && value[end - 1] == u' ') --end;
            value.truncate(end);
            return value;
        }
        case SQL_VARYING: {
            // A varying text starts with its current length in two bytes, and the characters
            // follow at offset + 2. What lies beyond that length, up to the declared one, is not
            // part of the value.
            const auto length = get<unsigned short>(row, offset);
            return QString::fromLatin1(reinterpret_cast<const char*>(row + offset + 2), length);
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            const qint64 v = type == SQL_SHORT  ? get<qint16>(row, offset)
                             : type == SQL_LONG ? get<qint32>(row, offset)
                                                : get<qint64>(row, offset);
            // Callers therefore get a QString for a column with decimals, and a qint64 for a whole
            // number.
            if (scale < 0) return scaledDecimal(v, scale);
            return QVariant::fromValue<qint64>(v);
        }
        case SQL_FLOAT:
            return double(get<float>(row, offset));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return get<double>(row, offset);
        case SQL_TIMESTAMP: {
            const auto ts = get<ISC_TIMESTAMP>(row, offset);
            return toDateTime(ts.timestamp_date, ts.timestamp_time);
        }
        case SQL_TYPE_DATE:
            return toDateTime(get<ISC_DATE>(row, offset), 0).date();
        case SQL_TYPE_TIME:
            // The date is a filler that lets toDateTime be reused; the time part alone is
            // returned.
            return toDateTime(util()->encodeDate(2000, 1, 1), get<ISC_TIME>(row, offset)).time();
        case SQL_BOOLEAN:
            return get<unsigned char>(row, offset) != 0;
        case SQL_BLOB:
            // Subtype 1 is Firebird's text blob. Other subtypes stay raw bytes.
            return readBlob(status, attachment, transaction, get<ISC_QUAD>(row, offset),
                            meta->getSubType(&status, index) == 1);
        case SQL_NULL:
            return {};
        default:
            // A type without a case stops the read, rather than letting its bytes be taken for
            // something else.
            throw nuv::DatabaseError(QStringLiteral("Spalte %1: Datentyp %2 wird nicht unterstützt")
                                         .arg(QString::fromLatin1(meta->getAlias(&status, index)))
                                         .arg(type));
    }
}

QStringList columnNames(Status& status, IMessageMetadata* meta) {
    QStringList names;
    const unsigned count = meta->getCount(&status);
    for (unsigned i = 0; i < count; ++i) {
        QString name = QString::fromLatin1(meta->getAlias(&status, i));
        // The alias is what the statement calls the column, so the underlying field's name serves
        // just as a fallback.
        if (name.isEmpty()) name = QString::fromLatin1(meta->getField(&status, i));
        names << name;
    }
    return names;
}

// Character sets whose declared length counts characters: one byte each.
bool isSingleByteCharset(unsigned charset) {
    switch (charset) {
        case 0:  // NONE
        case 1:  // OCTETS
        case 2:  // ASCII
        case kCharsetLatin1:
            return true;
        default:
            return false;
    }
}

// A text longer than the column behind its parameter is refused before the statement runs, with
// a text that names the parameter, rather than the server's truncation error. Trailing blanks
// do not count: the server drops them.
void checkFitsColumn(Status& status, IMessageMetadata* described, unsigned index,
                     const ParamValue& param) {
    const unsigned type = described->getType(&status, index) & ~1u;
    // In a multi-byte character set the declared length counts bytes, not characters, so the
    // comparison below would not hold; such columns are left to the server.
    if ((type != SQL_TEXT && type != SQL_VARYING) ||
        !isSingleByteCharset(described->getCharSet(&status, index)))
        return;
    const qsizetype limit = described->getLength(&status, index);
    // Only the count shrinks, not the text sent. For a limit of 5, "Hallo" with two trailing
    // blanks counts 7, then 5, and passes; "Hallo  x" stays at 8 and is refused.
    qsizetype length = param.text.size();
    while (length > limit && param.text[length - 1] == ' ') --length;
    if (length <= limit) return;
    throw nuv::DatabaseError(
        QStringLiteral("Der Text im Parameter %1 ist %2 Zeichen lang; die Datenbank nimmt dort "
                       "höchstens %3 Zeichen auf. Es wurde nichts gespeichert.")
            .arg(param.name)
            .arg(length)
            .arg(limit));
}

// The input message in the types of the values given, so that the server converts them to the
// parameters' own types exactly as it converts literals.
struct InputMessage {
    // Describes the layout of buffer. Both members stay empty for a statement without parameters.
    Handle<IMessageMetadata> meta;
    std::vector<unsigned char> buffer;
};

// A parameter of a type of fixed length, nullable (the type's odd form).
void setFixedType(Status& status, IMetadataBuilder* builder, unsigned index, unsigned type,
                  std::size_t length) {
    builder->setType(&status, index, type + 1);
    builder->setSubType(&status, index, 0);
    builder->setLength(&status, index, unsigned(length));
    builder->setScale(&status, index, 0);
}

// Works in two passes: the first describes the types, from which the client computes the offsets,
// and the second writes the values at those offsets. The passes cannot be merged, since a text's
// length shifts the fields behind it.
InputMessage inputMessage(Status& status, IStatement* statement,
                          const std::vector<ParamValue>& params) {
    InputMessage message;
    Handle<IMessageMetadata> described(statement->getInputMetadata(&status));
    const unsigned count = described->getCount(&status);
    // Checked first, because the loops below index params by the statement's own count.
    if (count != params.size())
        throw nuv::DatabaseError(
            QStringLiteral("Die Anweisung hat %1 Parameter, übergeben wurden %2")
                .arg(count)
                .arg(params.size()));
    if (count == 0) return message;

    // The builder starts from the server's description, so a parameter whose type is not replaced
    // below keeps its length, scale and subtype.
    Handle<IMetadataBuilder> builder(described->getBuilder(&status));
    for (unsigned i = 0; i < count; ++i) {
        const ParamValue& p = params[i];
        switch (p.kind) {
            case ParamValue::Kind::Text:
                // The length below is 16 bits wide on the wire: a longer text must never wrap.
                checkTextParameterLength(p);
                checkFitsColumn(status, described.get(), i, p);
                builder->setType(&status, i, SQL_VARYING + 1);
                // An empty text still declares one byte; its true length, 0, goes into the buffer
                // in the second pass.
                builder->setLength(&status, i, unsigned(qMax<qsizetype>(p.text.size(), 1)));
                builder->setSubType(&status, i, 0);
                builder->setCharSet(&status, i, kCharsetLatin1);
                builder->setScale(&status, i, 0);
                break;
            case ParamValue::Kind::Int32:
                setFixedType(status, builder.get(), i, SQL_LONG, sizeof(qint32));
                break;
            case ParamValue::Kind::Int64:
                setFixedType(status, builder.get(), i, SQL_INT64, sizeof(qint64));
                break;
            case ParamValue::Kind::Double:
                setFixedType(status, builder.get(), i, SQL_DOUBLE, sizeof(double));
                break;
            case ParamValue::Kind::Date:
                setFixedType(status, builder.get(), i, SQL_TYPE_DATE, sizeof(ISC_DATE));
                break;
            case ParamValue::Kind::Timestamp:
                setFixedType(status, builder.get(), i, SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP));
                break;
            case ParamValue::Kind::Null:
            case ParamValue::Kind::Unset:
                // A null has no type of its own to offer, so the server's type stays, with the
                // nullable bit set to let the indicator carry the null.
                builder->setType(&status, i, described->getType(&status, i) | 1u);
                break;
        }
    }
    message.meta.reset(builder->getMetadata(&status));
    // Sized by the finished metadata and zeroed, so that gaps between fields and the value behind
    // a null hold no stray bytes.
    message.buffer.assign(message.meta->getMessageLength(&status), 0);
    for (unsigned i = 0; i < count; ++i) {
        const ParamValue& p = params[i];
        const unsigned offset = message.meta->getOffset(&status, i);
        const short isNull = p.kind == ParamValue::Kind::Null ? -1 : 0;
        put(message.buffer, message.meta->getNullOffset(&status, i), isNull);
        switch (p.kind) {
            case ParamValue::Kind::Text:
                // The layout readValue expects of a varying text: two bytes of length, then the
                // characters without a terminator.
                put(message.buffer, offset, static_cast<unsigned short>(p.text.size()));
                std::memcpy(message.buffer.data() + offset + 2, p.text.constData(),
                            size_t(p.text.size()));
                break;
            case ParamValue::Kind::Int32:
                put(message.buffer, offset, qint32(p.number));
                break;
            case ParamValue::Kind::Int64:
                put(message.buffer, offset, qint64(p.number));
                break;
            case ParamValue::Kind::Double:
                put(message.buffer, offset, p.real);
                break;
            case ParamValue::Kind::Date:
                put(message.buffer, offset, toIscDate(p.date));
                break;
            case ParamValue::Kind::Timestamp:
                put(message.buffer, offset, ISC_TIMESTAMP{toIscDate(p.date), toIscTime(p.time)});
                break;
            default:
                break;
        }
    }
    return message;
}

}  // namespace

// The client's entry point, fetched on first use; the static's initialisation is safe when several
// threads arrive together. Callers share the pointer and must not release it.
IMaster* master() {
    static IMaster* const instance = fb_get_master_interface();
    return instance;
}

IUtil* util() {
    static IUtil* const instance = master()->getUtilInterface();
    return instance;
}

// Owns a client status until the destructor disposes of it. The attachment gets no reference here,
// so it must outlive this object.
Status::Status(IAttachment* cutWhenLost)
    : BaseStatusWrapper(master()->getStatus()), m_cutWhenLost(cutWhenLost) {}
Status::~Status() { dispose(); }

// The client's interface wrappers call this after a call made with a Status, which is why the code
// here checks no return codes for errors. An untouched status or one with mere warnings returns
// normally.
void Status::checkException(Status* status) {
    if (!status->dirty || !(status->getState() & IStatus::STATE_ERRORS)) return;
    // Cut before the throw, so that handles released while the stack unwinds do their clean-up on
    // a connection already aborted instead of waiting on a dead one.
    if (status->m_cutWhenLost && statusMeansConnectionLost(status))
        cutConnection(status->m_cutWhenLost);
    throw FbException(status->status);
}

// Aborts the connection without detaching: the caller's reference remains and still has to be
// released. BoundedCall uses it from a second thread to wake a call that hangs.
void cutConnection(IAttachment* attachment) {
    quietly(
        [attachment](CheckStatusWrapper* s) { attachment->cancelOperation(s, fb_cancel_abort); });
}

// Asks for the running request to end with an error; unlike an abort, this leaves the connection
// usable. A cancel that meets no request can stay pending and hit the next one, which
// clearPendingCancel prevents.
void cancelRunningRequest(IAttachment* attachment) {
    quietly(
        [attachment](CheckStatusWrapper* s) { attachment->cancelOperation(s, fb_cancel_raise); });
}

void clearPendingCancel(IAttachment* attachment) {
    // Firebird clears a pending cancel only on the way from disabled to enabled.
    quietly([attachment](CheckStatusWrapper* s) {
        // Disable must come before enable: the other way round, the attachment would be left
        // ignoring later cancels.
        attachment->cancelOperation(s, fb_cancel_disable);
    });
    quietly([attachment](CheckStatusWrapper* s) {
        attachment->cancelOperation(s, fb_cancel_enable);
    });
}

// Looks through the whole error vector, not just its first code, since the telling one may stand
// further back. A null vector gives false.
bool statusHasAnyOf(const IStatus* status, std::initializer_list<intptr_t> codes) {
    const intptr_t* v = const_cast<IStatus*>(status)->getErrors();
    while (v && *v != isc_arg_end) {
        const intptr_t tag = v[0];
        if (tag == isc_arg_gds && std::find(codes.begin(), codes.end(), v[1]) != codes.end())
            return true;
        // An entry is a tag and one value, except for a counted string, which has a length and a
        // pointer behind its tag. A step of two there would take the pointer for the next tag.
        v += tag == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

// Codes that mean an existing attachment is gone, by a network failure or because the server shut
// it down.
bool statusMeansConnectionLost(const IStatus* status) {
    return statusHasAnyOf(status, {isc_network_error, isc_net_read_err, isc_net_write_err,
                                   isc_att_shutdown, isc_shutdown});
}

bool statusMeansUnreachable(const IStatus* status) {
    return statusHasAnyOf(
        status, {isc_connect_reject, isc_conn_lost, isc_net_lookup_err, isc_net_connect_err,
                 isc_net_connect_listen_err, isc_net_init_error});
}

nuv::DatabaseError toDatabaseError(const IStatus* status, bool attached) {
    // A failed attach can carry isc_network_error as well; attached keeps it from being reported
    // as the loss of a connection that never stood.
    return nuv::DatabaseError(formatStatus(status), attached && statusMeansConnectionLost(status));
}

// A detach that succeeds gives up the reference itself, so release follows only a failure; doing
// both would release twice. The overloads below with a closing call of their own follow the same
// rule.
void discard(IAttachment* p) {
    if (!quietly([p](CheckStatusWrapper* s) { p->detach(s); })) p->release();
}
// Rolls back, so work not committed explicitly is undone when an error ends its scope.
void discard(ITransaction* p) {
    if (!quietly([p](CheckStatusWrapper* s) { p->rollback(s); })) p->release();
}
void discard(IStatement* p) {
    if (!quietly([p](CheckStatusWrapper* s) { p->free(s); })) p->release();
}
void discard(IResultSet* p) {
    if (!quietly([p](CheckStatusWrapper* s) { p->close(s); })) p->release();
}
void discard(IBlob* p) {
    if (!quietly([p](CheckStatusWrapper* s) { p->close(s); })) p->release();
}
void discard(IMessageMetadata* p) { p->release(); }
void discard(IMetadataBuilder* p) { p->release(); }
// A parameter block builder has no reference count, hence dispose in place of release.
void discard(IXpbBuilder* p) { p->dispose(); }
void discard(IProvider* p) { p->release(); }
void discard(IEvents* p) {
    if (!quietly([p](CheckStatusWrapper* s) { p->cancel(s); })) p->release();
}

// The lenient conversion, which never fails: a character beyond U+00FF becomes "?". Use
// toLatin1Checked where a silent replacement would falsify data.
QByteArray toLatin1(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c <= 0xFF) {
            bytes.append(char(c));
            continue;
        }
        // Skips the second half of a surrogate pair, so that a character outside the basic plane
        // gives one "?" and not two.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        bytes.append('?');
    }
    return bytes;
}

void checkTextParameterLength(const ParamValue& param) {
    // The text is held as single-byte characters, so its size is both the byte count compared here
    // and the character count in the message.
    if (param.kind != ParamValue::Kind::Text || param.text.size() <= kMaxTextParameterBytes) return;
    throw nuv::DatabaseError(
        QStringLiteral("Der Text im Parameter %1 ist %2 Zeichen lang; Firebird nimmt in einem "
                       "Parameter höchstens %3 Zeichen auf. Es wurde nichts gesendet.")
            .arg(param.name)
            .arg(param.text.size())
            .arg(kMaxTextParameterBytes));
}

// Refuses the text at the first character Latin-1 lacks, before anything is sent; where completes
// the message by naming the place.
QByteArray toLatin1Checked(const QString& text, const QString& where, Secret secret) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() <= 0xFF) continue;
        // A character of a password would reach the log with the message.
        if (secret == Secret::Yes)
            throw nuv::DatabaseError(
                QStringLiteral("Ein Zeichen %1 gehört nicht zum Zeichensatz ISO8859_1 der "
                               "Datenbank; es wurde nichts gesendet.")
                    .arg(where));
        char32_t code = text[i].unicode();
        qsizetype length = 1;
        // Joins a surrogate pair, so that the message shows the whole character and its real code
        // point instead of half of it.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        // The code is padded to the usual four digits: 0x153 appears as U+0153.
        throw nuv::DatabaseError(
            QStringLiteral(
                "Das Zeichen \"%1\" (U+%2) %3 gehört nicht zum Zeichensatz ISO8859_1 der "
                "Datenbank und kann nicht übertragen werden; es wurde nichts gesendet.")
                .arg(text.mid(i, length),
                     QString::number(quint32(code), 16).toUpper().rightJustified(4, u'0'), where));
    }
    // Nothing can be lost here, as the loop has let through only characters up to U+00FF.
    return text.toLatin1();
}

// Statements in this transaction see what others have committed by the time they run, and
// rec_version lets them read the last committed version of a row that has an uncommitted change.
// The caller owns the transaction returned.
ITransaction* startTransaction(Status& status, IAttachment* attachment, bool readOnly,
                               int lockTimeoutSeconds) {
    Handle<IXpbBuilder> tpb(util()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0));
    tpb->insertTag(&status, isc_tpb_read_committed);
    tpb->insertTag(&status, isc_tpb_rec_version);
    // With a positive timeout, a lock conflict waits up to that many seconds; zero or less makes
    // it fail at once.
    if (lockTimeoutSeconds > 0) {
        tpb->insertTag(&status, isc_tpb_wait);
        tpb->insertInt(&status, isc_tpb_lock_timeout, lockTimeoutSeconds);
    } else {
        tpb->insertTag(&status, isc_tpb_nowait);
    }
    tpb->insertTag(&status, readOnly ? isc_tpb_read : isc_tpb_write);
    // The buffer belongs to tpb, which therefore has to live until this call returns.
    return attachment->startTransaction(&status, tpb->getBufferLength(&status),
                                        tpb->getBuffer(&status));
}

IStatement* prepare(Status& status, IAttachment* attachment, ITransaction* transaction,
                    const QByteArray& sql) {
    // The length is passed explicitly, so sql needs no terminator. Prefetching brings the
    // parameter and column descriptions along with the prepare, which spares run separate requests
    // for them.
    return attachment->prepare(&status, transaction, unsigned(sql.size()), sql.constData(),
                               kDialect, IStatement::PREPARE_PREFETCH_METADATA);
}

bool isPlainSelect(Status& status, IStatement* statement) {
    // SELECT ... FOR UPDATE has a statement type of its own and gives false.
    return statement->getType(&status) == isc_info_sql_stmt_select;
}

namespace {

// Adds up the rows inserted, updated and deleted by the statement's last execution: a MERGE that
// inserts 2 and updates 3 gives 5.
qint64 changedRows(Status& status, IStatement* statement) {
    const unsigned char items[] = {isc_info_sql_records, isc_info_end};
    unsigned char answer[64] = {};
    statement->getInfo(&status, sizeof items, items, sizeof answer, answer);
    // An answer of another kind, such as an error or truncation item, counts as no change.
    if (answer[0] != isc_info_sql_records) return 0;
    qint64 changed = 0;
    // The counts follow as items of their own: tag, two bytes of length, the number.
    const unsigned char* item = answer + 3;
    const unsigned char* const end = answer + sizeof answer;
    while (item + 3 <= end && *item != isc_info_end) {
        // The numbers are stored low byte first, whatever the machine. With the bytes 4, 0 behind
        // the tag, length is 4, the count is read from the next four bytes, and item moves on by
        // 7.
        const short length = short(isc_portable_integer(item + 1, 2));
        if (item + 3 + length > end) break;
        const ISC_INT64 count = isc_portable_integer(item + 3, length);
        // The answer also holds a count of rows read, which is skipped.
        if (*item == isc_info_req_insert_count || *item == isc_info_req_update_count ||
            *item == isc_info_req_delete_count)
            changed += count;
        item += 3 + length;
    }
    return changed;
}

}  // namespace

// Executes a prepared statement and returns its rows, fully read, so that the result outlives
// cursor and transaction. It neither commits nor frees the statement; both stay with the caller.
ResultData run(Status& status, IAttachment* attachment, ITransaction* transaction,
               IStatement* statement, const std::vector<ParamValue>& params, bool countChanges) {
    // Comes before any execution, so a wrong parameter count or a text too long is refused with
    // nothing changed.
    InputMessage input = inputMessage(status, statement, params);
    Handle<IMessageMetadata> output(statement->getOutputMetadata(&status));
    ResultData result;
    result.columns = columnNames(status, output.get());
    const unsigned columnCount = unsigned(result.columns.size());
    // One buffer serves for the rows in turn; readRow has to copy a row out before the next fetch.
    std::vector<unsigned char> row(output->getMessageLength(&status), 0);

    auto readRow = [&] {
        QVariantList values;
        values.reserve(columnCount);
        for (unsigned i = 0; i < columnCount; ++i)
            values << readValue(status, attachment, transaction, output.get(), i, row.data());
        result.rows << values;
    };

    if (statement->getFlags(&status) & IStatement::FLAG_HAS_CURSOR) {
        // Without parameters input.meta is null, which tells the client that there is no input
        // message.
        Handle<IResultSet> cursor(statement->openCursor(&status, transaction, input.meta.get(),
                                                        input.buffer.data(), output.get(), 0));
        while (cursor->fetchNext(&status, row.data()) == IStatus::RESULT_OK) readRow();
        // Closed explicitly so that an error in closing is reported; the handle's own clean-up
        // would swallow it.
        cursor->close(&status);
        cursor.take();
    } else if (columnCount > 0) {
        // Columns without a cursor mean a single row, as from INSERT ... RETURNING, which execute
        // writes straight into the buffer.
        statement->execute(&status, transaction, input.meta.get(), input.buffer.data(),
                           output.get(), row.data());
        readRow();
    } else {
        statement->execute(&status, transaction, input.meta.get(), input.buffer.data(), nullptr,
                           nullptr);
    }
    // Asked after the execution, for the counts belong to it, and only on request because it is
    // one more call to the client.
    if (countChanges) result.changedRows = changedRows(status, statement);
    return result;
}

ResultData selectOnce(Status& status, IAttachment* attachment, const QByteArray& sql,
                      const std::vector<ParamValue>& params) {
    // Read-only and without waiting for locks. Declared before the statement, so that on an
    // exception the statement is discarded first and the transaction after it.
    Handle<ITransaction> transaction(startTransaction(status, attachment, true, 0));
    Handle<IStatement> statement(prepare(status, attachment, transaction.get(), sql));
    ResultData result = run(status, attachment, transaction.get(), statement.get(), params);
    statement->free(&status);
    statement.take();
    // Reached once the rows are read and the statement is freed. If an earlier step throws, the
    // transaction is still in its handle and ends by rollback.
    transaction->commit(&status);
    transaction.take();
    return result;
}

}  // namespace nuv::fb
