// payroll/gather_vfs.cpp: the gathering VFS and its files.
#include "gather_vfs.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kuota::payroll {
namespace {

// The most gathered into one write: the system's VFS writes at most 128 KiB - 1 bytes a call.
constexpr int kGather = 64 << 10;

// One file: ours, then the system VFS's own right after it (szOsFile covers both).
struct File {
  sqlite3_file base;
  char* buf;         // kGather bytes, or null for a file that does not gather
  int len;           // bytes gathered, to go at `at`
  sqlite3_int64 at;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
// Every method of a file runs under this lock, so that the files' gathered writes are sent
// by one thread at a time whichever thread's write sends them.
std::mutex g_lock;
// The file whose gathered writes have not reached it yet, if any: a write to another file
// sends them first, so that the files change in the order SQLite wrote them.
File* g_pending = nullptr;

// Sends what `f` gathered (under g_lock).
int send(File* f) {
  if (g_pending == f) g_pending = nullptr;
  if (f->len == 0) return SQLITE_OK;
  const int rc = f->real()->pMethods->xWrite(f->real(), f->buf, f->len, f->at);
  f->len = 0;
  return rc;
}
// Sends whatever any file gathered (under g_lock): before a lock changes or a file is synced
// or truncated, every file is as SQLite wrote it, for any other process that looks.
int send_all() { return g_pending ? send(g_pending) : SQLITE_OK; }

File* file(sqlite3_file* p) { return reinterpret_cast<File*>(p); }
sqlite3_file* real(sqlite3_file* p) { return file(p)->real(); }

int x_close(sqlite3_file* p) {
  std::lock_guard lock(g_lock);
  const int rc = send(file(p));
  const int closed = real(p)->pMethods->xClose(real(p));
  std::free(file(p)->buf);
  file(p)->buf = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}
int x_read(sqlite3_file* p, void* out, int n, sqlite3_int64 at) {
  std::lock_guard lock(g_lock);
  if (int rc = send(file(p)); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xRead(real(p), out, n, at);
}
int x_write(sqlite3_file* p, const void* in, int n, sqlite3_int64 at) {
  std::lock_guard lock(g_lock);
  File* f = file(p);
  if (g_pending && g_pending != f)
    if (int rc = send(g_pending); rc != SQLITE_OK) return rc;
  if (f->len > 0 && (at != f->at + f->len || f->len + n > kGather))
    if (int rc = send(f); rc != SQLITE_OK) return rc;
  if (!f->buf || n > kGather) return real(p)->pMethods->xWrite(real(p), in, n, at);
  if (f->len == 0) f->at = at;
  std::memcpy(f->buf + f->len, in, static_cast<size_t>(n));
  f->len += n;
  g_pending = f;
  return SQLITE_OK;
}
int x_truncate(sqlite3_file* p, sqlite3_int64 size) {
  std::lock_guard lock(g_lock);
  if (int rc = send_all(); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xTruncate(real(p), size);
}
int x_sync(sqlite3_file* p, int flags) {
  std::lock_guard lock(g_lock);
  if (int rc = send_all(); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xSync(real(p), flags);
}
int x_file_size(sqlite3_file* p, sqlite3_int64* size) {
  std::lock_guard lock(g_lock);
  if (int rc = send(file(p)); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xFileSize(real(p), size);
}
int x_lock(sqlite3_file* p, int level) {
  std::lock_guard lock(g_lock);
  if (int rc = send_all(); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xLock(real(p), level);
}
int x_unlock(sqlite3_file* p, int level) {
  std::lock_guard lock(g_lock);
  if (int rc = send_all(); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xUnlock(real(p), level);
}
int x_check_reserved(sqlite3_file* p, int* out) {
  std::lock_guard lock(g_lock);
  return real(p)->pMethods->xCheckReservedLock(real(p), out);
}
int x_file_control(sqlite3_file* p, int op, void* arg) {
  std::lock_guard lock(g_lock);
  if (int rc = send_all(); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xFileControl(real(p), op, arg);
}
int x_sector_size(sqlite3_file* p) {
  std::lock_guard lock(g_lock);
  return real(p)->pMethods->xSectorSize(real(p));
}
int x_device(sqlite3_file* p) {
  std::lock_guard lock(g_lock);
  return real(p)->pMethods->xDeviceCharacteristics(real(p));
}
int x_shm_map(sqlite3_file* p, int pg, int sz, int extend, void volatile** out) {
  std::lock_guard lock(g_lock);
  if (int rc = send_all(); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xShmMap(real(p), pg, sz, extend, out);
}
int x_shm_lock(sqlite3_file* p, int offset, int n, int flags) {
  std::lock_guard lock(g_lock);
  if (int rc = send_all(); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xShmLock(real(p), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* p) {
  std::lock_guard lock(g_lock);
  (void)send_all();
  real(p)->pMethods->xShmBarrier(real(p));
}
int x_shm_unmap(sqlite3_file* p, int del) {
  std::lock_guard lock(g_lock);
  return real(p)->pMethods->xShmUnmap(real(p), del);
}
int x_fetch(sqlite3_file* p, sqlite3_int64 at, int n, void** out) {
  std::lock_guard lock(g_lock);
  if (int rc = send(file(p)); rc != SQLITE_OK) return rc;
  return real(p)->pMethods->xFetch(real(p), at, n, out);
}
int x_unfetch(sqlite3_file* p, sqlite3_int64 at, void* page) {
  std::lock_guard lock(g_lock);
  return real(p)->pMethods->xUnfetch(real(p), at, page);
}

sqlite3_io_methods methods(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = x_close;
  m.xRead = x_read;
  m.xWrite = x_write;
  m.xTruncate = x_truncate;
  m.xSync = x_sync;
  m.xFileSize = x_file_size;
  m.xLock = x_lock;
  m.xUnlock = x_unlock;
  m.xCheckReservedLock = x_check_reserved;
  m.xFileControl = x_file_control;
  m.xSectorSize = x_sector_size;
  m.xDeviceCharacteristics = x_device;
  if (version >= 2) {
    m.xShmMap = x_shm_map;
    m.xShmLock = x_shm_lock;
    m.xShmBarrier = x_shm_barrier;
    m.xShmUnmap = x_shm_unmap;
  }
  if (version >= 3) {
    m.xFetch = x_fetch;
    m.xUnfetch = x_unfetch;
  }
  return m;
}
const sqlite3_io_methods kMethods[] = {methods(1), methods(2), methods(3)};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* p, int flags, int* out_flags) {
  auto* f = reinterpret_cast<File*>(p);
  f->base.pMethods = nullptr;
  f->buf = nullptr;
  f->len = 0;
  f->at = 0;
  const int rc = g_real->xOpen(g_real, name, f->real(), flags, out_flags);
  if (rc != SQLITE_OK || !f->real()->pMethods) return rc;
  const int v = f->real()->pMethods->iVersion;
  f->base.pMethods = &kMethods[v < 1 ? 0 : v > 3 ? 2 : v - 1];
  // Only the files that are written in order gather: the database and its journal.
  if (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL))
    f->buf = static_cast<char*>(std::malloc(kGather));
  return rc;
}

// A journal deleted ends a transaction for whoever looks at the file next: the pages it
// protected reach the database first, whatever the connection's sync setting.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  std::lock_guard lock(g_lock);
  if (int rc = send_all(); rc != SQLITE_OK) return rc;
  return g_real->xDelete(g_real, name, sync_dir);
}

}  // namespace

const char* gather_vfs() {
  static const char* name = [] () -> const char* {
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real) return nullptr;
    g_vfs = *g_real;
    g_vfs.zName = "kuota-gather";
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.pAppData = nullptr;
    g_vfs.pNext = nullptr;
    return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK ? g_vfs.zName : nullptr;
  }();
  return name;
}

}  // namespace kuota::payroll
