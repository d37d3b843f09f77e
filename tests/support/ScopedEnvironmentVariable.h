#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace nuv::test {

// An environment variable of this process as a test needs it, put back as it was (its old
// value, or unset) when the scope ends, however the test ends.
class ScopedEnvironmentVariable {
public:
    // Unset for the scope.
    explicit ScopedEnvironmentVariable(const char* name)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name)) {
        qunsetenv(name);
    }
    ScopedEnvironmentVariable(const char* name, const QByteArray& value)
        : ScopedEnvironmentVariable(name) {
        set(value);
    }
    ~ScopedEnvironmentVariable() {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    // Sets it anew; the scope still restores what it found.
    void set(const QByteArray& value) { qputenv(m_name, value); }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_saved;
};

}  // namespace nuv::test
