#pragma once

#include <nuv/Exceptions.h>

#include <functional>

class QObject;

// The event types of the database and client components. An event is a std::function whose
// first argument is the sender; an empty function is an unassigned event.
using TNotifyEvent = std::function<void(QObject* Sender)>;
// Sender is the connection object, Initiator the object whose operation failed; the handler may
// replace the error, which is what the caller then receives.
using TFDErrorEvent =
    std::function<void(QObject* Sender, QObject* Initiator, nuv::DatabaseError& Error)>;
