// hlp_c_ex.h - velthlps::hlp_c_ex, the replaceable facade over thirty of
// the static helpers, so that the gateway and SMS code can be given another
// implementation. One process-wide object, reached through GetHlpCEx; each
// operation forwards one to one to the velthlps::hlp_c helper of the same
// name. SetHlpCEx installs another implementation (null: the default);
// install it before other threads use the facade.
#pragma once

#include "platform/core/wintypes.h"

namespace velthlps {

class hlp_c_ex {
public:
    virtual ~hlp_c_ex() = default;
    virtual const char *getextensionA(const char *path);
    virtual const char *getfilenameA(const char *path);
    virtual bool hasextensionA(const char *path, const char *ext);
    virtual bool changefilenameA(char *path, int size, const char *name, const char *ext);
    virtual bool changeextensionA(char *path, int size, const char *ext);
    virtual bool makeuniquefilenameA(char *path, int size, int longNames);
    virtual bool makeuniquefilenameA(char *path, int size);
    virtual bool generatefilenameA(const char *folder, const char *ext, char *name, int nameSize, char *path,
                                   int pathSize, const char *prefix);
    virtual bool generatefilenameA(const char *folder, const char *ext, char *name, int nameSize, char *path,
                                   int pathSize);
    virtual bool generatefilenameA(const char *folder, const char *ext, char *name, char *path, int pathSize,
                                   const char *prefix);
    virtual bool fileexistsW(const char16_t *path);
    virtual bool fileexistsA(const char *path);
    virtual bool directoryexistsW(const char16_t *folder);
    virtual bool directoryexistsA(const char *folder);
    virtual void deletefilesW(const char16_t *folder, bool removeFolder);
    virtual void deletefilesA(const char *folder, bool removeFolder);
    virtual bool createdirectoryW(const char16_t *path);
    virtual bool createdirectoryA(const char *path);
    virtual bool waitforfileW(const char16_t *path, DWORD ms);
    virtual bool waitforfileA(const char *path, DWORD ms);
    virtual bool getmodulepathA(const char *name, const char *ext, char *buffer, int size, void *module);
    virtual bool setfilesizeA(const char *path, DWORD amount, int mode);
    virtual void precisesleep(DWORD ms);
    virtual int random(int n);
    virtual bool getsystemmessageA(char *buffer, int size, DWORD id, void *module);
    virtual bool getosversion(DWORD *major, DWORD *minor, DWORD *build);
    virtual bool replacenocaseA(char *text, int size, const char *what, const char *with);
    virtual void removebackslashA(char *path);
    virtual bool isemptyW(const char16_t *text);
    virtual bool isemptyA(const char *text);
};

// GetHlpCEx - the facade in force.
hlp_c_ex *GetHlpCEx();
// SetHlpCEx - install another implementation (owned by the caller).
void SetHlpCEx(hlp_c_ex *facade);

}  // namespace velthlps
