// hlp_c_ex.cpp - the facade's one-to-one forwarding.
#include "helpers/hlp_c_ex.h"

#include "helpers/hlp_c.h"

#include <atomic>

namespace velthlps {

const char *hlp_c_ex::getextensionA(const char *p) { return hlp_c::getextensionA(p); }
const char *hlp_c_ex::getfilenameA(const char *p) { return hlp_c::getfilenameA(p); }
bool hlp_c_ex::hasextensionA(const char *p, const char *e) { return hlp_c::hasextensionA(p, e); }
bool hlp_c_ex::changefilenameA(char *p, int s, const char *n, const char *e) { return hlp_c::changefilenameA(p, s, n, e); }
bool hlp_c_ex::changeextensionA(char *p, int s, const char *e) { return hlp_c::changeextensionA(p, s, e); }
bool hlp_c_ex::makeuniquefilenameA(char *p, int s, int l) { return hlp_c::makeuniquefilenameA(p, s, l); }
// The two-argument form passes longNames 0, so makeuniquefilenameA holds names to 8 characters: a
// taken "REPORTXY.TXT" becomes "REPORTX1.TXT".
bool hlp_c_ex::makeuniquefilenameA(char *p, int s) { return hlp_c::makeuniquefilenameA(p, s, 0); }
bool hlp_c_ex::generatefilenameA(const char *f, const char *e, char *n, int ns, char *p, int ps, const char *pre)
{
    return hlp_c::generatefilenameA(f, e, n, ns, p, ps, pre);
}
// hlp_c passes a null prefix for this form, so the generated names start with the hex digits.
bool hlp_c_ex::generatefilenameA(const char *f, const char *e, char *n, int ns, char *p, int ps)
{
    return hlp_c::generatefilenameA(f, e, n, ns, p, ps);
}
// This form takes no name size; hlp_c assumes 257, so name must hold that many bytes.
bool hlp_c_ex::generatefilenameA(const char *f, const char *e, char *n, char *p, int ps, const char *pre)
{
    return hlp_c::generatefilenameA(f, e, n, p, ps, pre);
}
bool hlp_c_ex::fileexistsW(const char16_t *p) { return hlp_c::fileexistsW(p); }
bool hlp_c_ex::fileexistsA(const char *p) { return hlp_c::fileexistsA(p); }
bool hlp_c_ex::directoryexistsW(const char16_t *f) { return hlp_c::directoryexistsW(f); }
bool hlp_c_ex::directoryexistsA(const char *f) { return hlp_c::directoryexistsA(f); }
// r also tries to remove the folder once its plain files are deleted; subfolders are left in
// place.
void hlp_c_ex::deletefilesW(const char16_t *f, bool r) { hlp_c::deletefilesW(f, r); }
void hlp_c_ex::deletefilesA(const char *f, bool r) { hlp_c::deletefilesA(f, r); }
bool hlp_c_ex::createdirectoryW(const char16_t *p) { return hlp_c::createdirectoryW(p); }
bool hlp_c_ex::createdirectoryA(const char *p) { return hlp_c::createdirectoryA(p); }
bool hlp_c_ex::waitforfileW(const char16_t *p, DWORD ms) { return hlp_c::waitforfileW(p, ms); }
bool hlp_c_ex::waitforfileA(const char *p, DWORD ms) { return hlp_c::waitforfileA(p, ms); }
bool hlp_c_ex::getmodulepathA(const char *n, const char *e, char *b, int s, void *m) { return hlp_c::getmodulepathA(n, e, b, s, m); }
bool hlp_c_ex::setfilesizeA(const char *p, DWORD a, int m) { return hlp_c::setfilesizeA(p, a, m); }
void hlp_c_ex::precisesleep(DWORD ms) { hlp_c::precisesleep(ms); }
int hlp_c_ex::random(int n) { return hlp_c::random(n); }
bool hlp_c_ex::getsystemmessageA(char *b, int s, DWORD id, void *m) { return hlp_c::getsystemmessageA(b, s, id, m); }
bool hlp_c_ex::getosversion(DWORD *a, DWORD *b, DWORD *c) { return hlp_c::getosversion(a, b, c); }
bool hlp_c_ex::replacenocaseA(char *t, int s, const char *w, const char *r) { return hlp_c::replacenocaseA(t, s, w, r); }
void hlp_c_ex::removebackslashA(char *p) { hlp_c::removebackslashA(p); }
bool hlp_c_ex::isemptyW(const char16_t *t) { return hlp_c::isemptyW(t); }
bool hlp_c_ex::isemptyA(const char *t) { return hlp_c::isemptyA(t); }

namespace {
// Null until SetHlpCEx installs a facade; it is read with acquire and written with release, so a
// facade built before installing is seen whole by other threads.
std::atomic<hlp_c_ex *> g_installed{nullptr};
}

hlp_c_ex *GetHlpCEx()
{
    // Built on the first call, as a thread-safe function-local static, and never deleted, so
    // callers may keep the pointer.
    static hlp_c_ex *fallback = new hlp_c_ex;  // lives as long as the process
    hlp_c_ex *p = g_installed.load(std::memory_order_acquire);
    // A null installed pointer means the built-in forwarding facade.
    return p ? p : fallback;
}

// Ownership stays with the caller, who must keep the facade alive while any thread may still use
// it; null restores the default.
void SetHlpCEx(hlp_c_ex *facade) { g_installed.store(facade, std::memory_order_release); }

}  // namespace velthlps
