#include "StopOnSignals.h"

#include <ibase.h>
#include <nuv/StopSignals.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "BoundedCall.h"
#include "CLocaleScope.h"
#include "FirebirdClient.h"

using namespace Firebird;

namespace nuv::fb {

namespace {

std::atomic<bool> g_stopped{false};

// The calls a stop signal cancels or gives up. Never destroyed: the stop thread may still use it
// while the process exits.
struct InFlight {
    std::mutex mutex;
    std::vector<IAttachment*> statements;
    std::vector<BoundedCall*> boundedCalls;
};

InFlight& inFlight() {
    static InFlight* const calls = new InFlight;
    return *calls;
}

template <class T>
void forget(std::vector<T*>& calls, T* call) {
    calls.erase(std::find(calls.begin(), calls.end(), call));
}

// Once: the Firebird client's shutdown refused, and its calls handed to the stop thread.
void takeStopsForFirebird() {
    static std::once_flag once;
    std::call_once(once, [] {
        {
            const CLocaleScope cLocale;
            ISC_STATUS_ARRAY status{};
            fb_shutdown_callback(
                status,
                [](const int reason, const int, void*) {
                    return reason == fb_shutrsn_signal ? 1 : 0;
                },
                fb_shut_confirmation, nullptr);
        }
        nuv::StopSignals::addCanceller(cancelCallsInFlight);
    });
}

}  // namespace

void prepareSignalsForAttach() {
    takeStopsForFirebird();
    // The Firebird client puts its handler in front of this one at the attach and still calls
    // this one.
    nuv::StopSignals::installDefault(nuv::kEndInOrder);
}

void keepConnectionsOnSignals() {
    nuv::StopSignals::leaveToProgram();
    takeStopsForFirebird();
}

bool givenUpOnStop() { return g_stopped; }

void cancelCallsInFlight() {
    InFlight& calls = inFlight();
    const std::lock_guard lock(calls.mutex);
    for (IAttachment* attachment : calls.statements) {
        Status status;
        try {
            attachment->cancelOperation(&status, fb_cancel_raise);
        } catch (const FbException&) {
            // Nothing to cancel: the call has just ended, or is between two requests.
        }
    }
    g_stopped = true;
    for (BoundedCall* call : calls.boundedCalls) {
        // Under the call's lock: its caller either sees the stop or is waiting for this.
        const std::lock_guard callLock(call->m_mutex);
        call->m_finishedChanged.notify_all();
    }
}

CancelOnStop::CancelOnStop(IAttachment* attachment) : m_attachment(attachment) {
    if (!m_attachment) return;
    m_attachment->addRef();
    InFlight& calls = inFlight();
    const std::lock_guard lock(calls.mutex);
    calls.statements.push_back(m_attachment);
}

CancelOnStop::~CancelOnStop() {
    if (!m_attachment) return;
    {
        InFlight& calls = inFlight();
        const std::lock_guard lock(calls.mutex);
        forget(calls.statements, m_attachment);
    }
    m_attachment->release();
}

GiveUpOnStop::GiveUpOnStop(BoundedCall* call) : m_call(call) {
    if (!m_call) return;
    InFlight& calls = inFlight();
    const std::lock_guard lock(calls.mutex);
    calls.boundedCalls.push_back(m_call);
}

GiveUpOnStop::~GiveUpOnStop() {
    if (!m_call) return;
    InFlight& calls = inFlight();
    const std::lock_guard lock(calls.mutex);
    forget(calls.boundedCalls, m_call);
}

}  // namespace nuv::fb
