/*
 * Registers a copy of SQLite's default VFS as the new default, so databases opened without naming
 * a VFS pass through it. open() places a small wrapper in front of the system's file object and
 * gives SQLite a method table that forwards to that object, except for writes while `s_full` is
 * set. The state is static because SQLite's callbacks are plain function pointers. Only one
 * FullDisk may exist at a time, since a second would take `s_vfs` for the system's layer.
 */
#pragma once

#include <atomic>
#include <sqlite3.h>

// A disk that fills up on demand, for the store: while it exists, every connection opened goes
// through a file layer of its own over the system's, which fails each write with SQLITE_FULL,
// SQLite's code for a full disk, once `fill()` was called. Connections opened before keep the
// system's layer.
class FullDisk {
public:
    FullDisk()
    {
        s_system = sqlite3_vfs_find(nullptr);
        // The copy keeps the system's functions for deleting, finding and naming files; only
        // opening is replaced.
        s_vfs = *s_system;
        s_vfs.zName = "zudev-full-disk";
        // SQLite allocates this many bytes for each file, so it must cover the wrapper and the
        // system's own object behind it.
        s_vfs.szOsFile = int(sizeof(File)) + s_system->szOsFile;
        s_vfs.pNext = nullptr;
        s_vfs.xOpen = open;
        sqlite3_vfs_register(&s_vfs, 1);
    }
    ~FullDisk()
    {
        // Registering it again only moves it back to being the default.
        sqlite3_vfs_register(s_system, 1);
        sqlite3_vfs_unregister(&s_vfs);
        // Being static, the flag would otherwise still be set for the next FullDisk.
        s_full = false;
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void fill() { s_full = true; }
    void freeSpace() { s_full = false; }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* wrapper = reinterpret_cast<File*>(file);
        // The first byte past the wrapper, in the room added to szOsFile.
        wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
        const int result = s_system->xOpen(s_system, name, wrapper->real, flags, outFlags);
        // SQLite may call xClose even after a failed open if pMethods is set, so it stays null
        // whenever the system left it null.
        wrapper->base.pMethods = wrapper->real->pMethods ? methods() : nullptr;
        return result;
    }

    static const sqlite3_io_methods* methods()
    {
        // The entries follow the field order of sqlite3_io_methods. Version 3 promises the
        // shared-memory and xFetch calls, so the system's file must offer them too.
        static const sqlite3_io_methods forwarded = {
            3,
            [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
            [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
            [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                // Checked at each write, so fill() and freeSpace() act on files already open; a
                // refused write leaves the real file untouched.
                return s_full ? SQLITE_FULL : real(f)->pMethods->xWrite(real(f), b, n, o);
            },
            [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
            [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
            [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
            [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
            [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
            [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
            [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
            [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
            [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
            [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
            },
            [](sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); },
            [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
            [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
            [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); },
            [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
        };
        return &forwarded;
    }

    static inline sqlite3_vfs* s_system = nullptr;
    static inline sqlite3_vfs s_vfs{};
    static inline std::atomic<bool> s_full{false};
};
