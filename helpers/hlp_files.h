// hlp_files.h - the file, folder, name and module-path helpers of
// velthlps::hlp_c (group hlp_files_c).
//
// Every helper that touches the file system goes through the file layer in
// force (CurrentSystemIO), module paths through CurrentSystemDLL. The ANSI
// form of a helper converts its path to wide text and does the same work.
// Paths may use backslashes or slashes; the helpers that look for "the last
// backslash" accept both, and the extension of a path is the one of its file
// name (a dot in a folder name never counts). Helpers given a null text,
// null buffer or a size below 1 return false (or nothing) and change nothing;
// buffers are written only within their sizes. All helpers may be called
// from any thread.
//
// Unique names: generatefilenameA tests names with fileexists, so a name it
// gives may be taken by another process before it is used. Its digits are
// 128 random bits (platform/core/random_hex.h), never a counter or a clock
// value: the folders it names files in may be written by other accounts,
// which could otherwise take the next names first. Callers that create the
// file create it new (CREATE_NEW) and generate again when that fails with
// ERROR_FILE_EXISTS (or a move with ERROR_ALREADY_EXISTS).
#pragma once

#include "platform/core/wintypes.h"

namespace velthlps {

class hlp_files_c {
public:
    // getextensionA - pointer behind the last dot of the file name, or the
    // whole path when the name has none.
    static const char *getextensionA(const char *path);
    // getfilenameA - pointer behind the last separator, or the whole path.
    static const char *getfilenameA(const char *path);
    // changefilenameA / W - with a name: replace the text behind the last
    // separator by it (append it when there is none), then append the new
    // extension directly; with only an extension: replace the text behind the
    // name's last dot (a leading dot of the extension stands for that dot),
    // or append it when the name has no dot. False when it does not fit.
    static bool changefilenameA(char *path, int size, const char *name, const char *ext);
    static bool changefilenameW(char16_t *path, int size, const char16_t *name, const char16_t *ext);
    // makeuniquefilenameA - an existing path gets a counter before its
    // extension (cut to 8 name characters without longNames); false when it
    // has no folder or no extension. A free path stays as it is.
    static bool makeuniquefilenameA(char *path, int size, int longNames = 0);
    // generatefilenameA - "<prefix up to 3><32 hex digits>.<ext>" in the folder,
    // free when tested (see above); name and path (folder and name joined
    // with "/") copied into the buffers given. False when no random value
    // can be had (or, by a remote chance, 100 names in a row are taken).
    static bool generatefilenameA(const char *folder, const char *ext, char *name, int nameSize, char *path,
                                  int pathSize, const char *prefix);
    static bool generatefilenameA(const char *folder, const char *ext, char *name, int nameSize, char *path,
                                  int pathSize);
    static bool generatefilenameA(const char *folder, const char *ext, char *name, char *path, int pathSize,
                                  const char *prefix);
    static bool generatefilenameW(const char16_t *folder, const char16_t *ext, char16_t *name, int nameSize,
                                  char16_t *path, int pathSize, const char16_t *prefix);
    // gettempfilenameA / W - a generated name in the temporary folder; the
    // extension is the given one, else the sample name's, else "TMP".
    static bool gettempfilenameA(char *buffer, int size, const char *ext, const char *sample);
    static bool gettempfilenameW(char16_t *buffer, int size, const char16_t *ext, const char16_t *sample);
    // gettempfolderA / W - the temporary folder, else the Windows folder, else
    // the current folder.
    static bool gettempfolderA(char *buffer, int size);
    static bool gettempfolderW(char16_t *buffer, int size);
    // makevaliddirnameA / W - a free folder name below `parent` from `base`
    // (default "dir"): \ / : * ? " < > | become '_', cut to 8 without
    // longNames, numbered "%02d" when taken.
    static bool makevaliddirnameA(const char *parent, const char *base, char *name, char *path, int pathSize,
                                  int longNames);
    static bool makevaliddirnameW(const char16_t *parent, const char16_t *base, char16_t *name, char16_t *path,
                                  int pathSize, int longNames);

    // fileexistsW - a file or folder of that name (or pattern) exists.
    static bool fileexistsW(const char16_t *path);
    static bool fileexistsA(const char *path);
    // directoryexistsW - the folder exists (an empty one too).
    static bool directoryexistsW(const char16_t *folder);
    static bool directoryexistsA(const char *folder);
    // createdirectoryW - one folder (a trailing separator ignored).
    static bool createdirectoryW(const char16_t *path);
    static bool createdirectoryA(const char *path);
    // deletefilesW - delete the folder's files (not its sub-folders); with
    // removeFolder also the folder itself when it is then empty.
    static void deletefilesW(const char16_t *folder, bool removeFolder);
    static void deletefilesA(const char *folder, bool removeFolder);
    // deletetreeW - delete the folder with everything in it, hidden (dot)
    // files included; false when anything is left.
    static bool deletetreeW(const char16_t *folder);
    static bool deletetreeA(const char *folder);
    // setfilesizeA - mode 0 sets the size, 1 shrinks, 2 grows by `amount`.
    static bool setfilesizeA(const char *path, DWORD amount, int mode);
    static bool setfilesizeW(const char16_t *path, DWORD amount, int mode);
    // getfilesizeA - the 32-bit size, or -1.
    static LONG getfilesizeA(const char *path);
    static LONG getfilesizeW(const char16_t *path);
    // waitforfileW - true as soon as the file exists, testing every 500 ms
    // (and once more when the time is up).
    static bool waitforfileW(const char16_t *path, DWORD ms);
    static bool waitforfileA(const char *path, DWORD ms);
    // getdiskfreespaceW - free bytes of the file system holding the path, or -1.
    static LONGLONG getdiskfreespaceW(const char16_t *path);
    static LONGLONG getdiskfreespaceA(const char *path);
    // getfilecrcA - the checksum stored sums rely on: reflected polynomial
    // 0xABD8E320, register starting at 0, not complemented; with skipLast4
    // the file's last four bytes are left out. False when it cannot be read.
    static bool getfilecrcA(const char *path, DWORD *crc, bool skipLast4);
    // getmodulepathA / W - the module's path (null: this program, read once)
    // with its name and/or extension changed (changefilename).
    static bool getmodulepathA(const char *name, const char *ext, char *buffer, int size, void *module);
    static bool getmodulepathW(const char16_t *name, const char16_t *ext, char16_t *buffer, int size, void *module);
};

}  // namespace velthlps
