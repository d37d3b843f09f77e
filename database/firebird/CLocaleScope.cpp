#include "CLocaleScope.h"

namespace nuv::fb {

namespace {

// Once per process and never freed: a thread given up may still be inside the client at exit.
// Plain C where the C library lacks C.UTF-8: only file names beyond ASCII are lost then.
locale_t cLocale() {
    static const locale_t locale = [] {
        const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
        return utf8 ? utf8 : newlocale(LC_ALL_MASK, "C", locale_t(0));
    }();
    return locale;
}

}  // namespace

CLocaleScope::CLocaleScope() : m_previous(uselocale(cLocale())) {}

CLocaleScope::~CLocaleScope() { uselocale(m_previous); }

}  // namespace nuv::fb
