#pragma once

#include <firebird/Interface.h>

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

#include "FirebirdClient.h"

namespace nuv::fb {

// The Firebird event that the database's optional DDL trigger posts after every change of the
// schema (packaging/schema-events.sql), so that running programs drop their kept statements at
// once instead of at the end of their life.
constexpr char kSchemaChangedEvent[] = "NUV_SCHEMA_GEAENDERT";

// Whether the database has that trigger, looked up once per attachment.
bool hasSchemaTrigger(Status& status, Firebird::IAttachment* attachment);

// Listens for kSchemaChangedEvent on one attachment. Firebird delivers an event on a thread of
// its own, once per registration: the delivery marks the change and asks the receiver's thread,
// through its event loop, to register again. Every delivery counts as a change, the first one
// too (it may only report the events posted before): a needless free of the kept statements
// costs one prepare each, a missed change a stale statement.
class SchemaEvents {
public:
    // receiver: the object on whose thread renewals run; it must outlive this object.
    SchemaEvents(Firebird::IAttachment* attachment, QObject* receiver);
    ~SchemaEvents();  // cancels the registration; nothing is delivered afterwards
    SchemaEvents(const SchemaEvents&) = delete;
    SchemaEvents& operator=(const SchemaEvents&) = delete;

    // Registers for the next delivery; throws FbException when the server refuses.
    void listen(Status& status);
    // Whether a change was delivered since the last call.
    bool takeChange();

private:
    struct Shared;
    class Callback;

    Firebird::IAttachment* m_attachment;
    std::shared_ptr<Shared> m_shared;
    Callback* m_callback = nullptr;  // counted by its references
    Firebird::IEvents* m_events = nullptr;
};

}  // namespace nuv::fb
