#include "SchemaEvents.h"

#include <ibase.h>

#include <QMetaObject>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Firebird;

namespace nuv::fb {

namespace {
constexpr unsigned char kEventBlockVersion = 1;  // the only layout of an event parameter block
}

struct SchemaEvents::Shared {
    std::atomic<bool> changed{false};
    std::mutex mutex;
    SchemaEvents* owner = nullptr;      // null once the owner goes
    QObject* receiver = nullptr;        // outlives the owner
    std::vector<unsigned char> counts;  // the event block as last delivered
};

class SchemaEvents::Callback : public IEventCallbackImpl<Callback, CheckStatusWrapper> {
public:
    explicit Callback(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void addRef() override { ++m_references; }
    int release() override {
        if (--m_references != 0) return 1;
        delete this;
        return 0;
    }

    void eventCallbackFunction(unsigned length, const unsigned char* events) override {
        const std::lock_guard lock(m_shared->mutex);
        // A cancelled registration is answered with nothing.
        if (!m_shared->owner || length == 0 || !events) return;
        m_shared->counts.assign(events, events + length);
        m_shared->changed = true;
        // No call into the client from its own delivery thread: the renewal runs on the
        // receiver's.
        QMetaObject::invokeMethod(
            m_shared->receiver,
            [shared = m_shared] {
                // The owner goes on this thread too, so it cannot go during the renewal; the
                // client may call back on this thread from inside it, so no lock is held.
                SchemaEvents* owner = nullptr;
                {
                    const std::lock_guard lock(shared->mutex);
                    owner = shared->owner;
                }
                if (!owner) return;
                try {
                    Status status;
                    owner->listen(status);
                } catch (const FbException&) {
                    // The attachment is going; its next call reports why.
                }
            },
            Qt::QueuedConnection);
    }

private:
    std::shared_ptr<Shared> m_shared;
    std::atomic<int> m_references{1};
};

bool hasSchemaTrigger(Status& status, IAttachment* attachment) {
    static const QByteArray sql = QByteArrayLiteral(
        "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ? AND "
        "COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0");
    ParamValue name;
    name.kind = ParamValue::Kind::Text;
    name.name = QStringLiteral("TRIGGER");
    name.text = kSchemaChangedEvent;
    return !selectOnce(status, attachment, sql, {name}).rows.isEmpty();
}

SchemaEvents::SchemaEvents(IAttachment* attachment, QObject* receiver)
    : m_attachment(attachment), m_shared(std::make_shared<Shared>()) {
    m_shared->owner = this;
    m_shared->receiver = receiver;
    // The event parameter block: its version, then the name and the count last seen.
    const auto length = static_cast<unsigned char>(std::strlen(kSchemaChangedEvent));
    m_shared->counts = {kEventBlockVersion, length};
    m_shared->counts.insert(m_shared->counts.end(), kSchemaChangedEvent,
                            kSchemaChangedEvent + length);
    m_shared->counts.insert(m_shared->counts.end(), 4, 0);
    m_callback = new Callback(m_shared);
}

SchemaEvents::~SchemaEvents() {
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    if (m_events) {
        discard(m_events);
        m_events = nullptr;
    }
    m_callback->release();
}

bool SchemaEvents::takeChange() { return m_shared->changed.exchange(false); }

void SchemaEvents::listen(Status& status) {
    if (m_events) {
        m_events->release();
        m_events = nullptr;
    }
    m_events = m_attachment->queEvents(&status, m_callback, unsigned(m_shared->counts.size()),
                                       m_shared->counts.data());
}

}  // namespace nuv::fb
