#pragma once

#include <locale.h>

namespace nuv::fb {

// The calling thread works under the C locale for as long as this object lives, and under the
// one it had before afterwards; the process's locale, and with it every other thread's, stays as
// it is. Firebird's client reads its configuration (firebird.conf, databases.conf) and compares
// names with the C library's character functions, which follow the thread's locale, set from
// the environment by the application object: under a Turkish one "i" is not the small "I", and
// every attach failed on a line of databases.conf. The C locale in its UTF-8 form: the client
// converts a database's file name from the thread's character set, and Qt writes it in UTF-8,
// so a name with an umlaut stays reachable. Scopes nest; each belongs to its thread.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_previous;
};

}  // namespace nuv::fb
