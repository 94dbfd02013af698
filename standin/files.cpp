// The host files: key order, files held in memory, relation managers (open depth per
// thread) and the file layer's fetch, position, read next and error test.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <kuota/text.hpp>
#include <numeric>

#include "standin/state.hpp"

using namespace kuota;
using namespace kuota::standin;
using namespace kuota::standin::detail;

namespace {

// Installed while no module call runs; the raw pointers spare the calls any reference counting.
std::shared_ptr<const FileSource> g_sources[kFiles];
const FileSource* g_source_ptrs[kFiles] = {};
std::atomic<bool> g_unavailable[kFiles];

int compare_text(const unsigned char* a, const unsigned char* b, const kh_field_desc& f) {
  // Equal bytes up to a common terminator (or the width) are equal texts; otherwise the
  // general rule decides.
  const unsigned char *x = a + f.offset, *y = b + f.offset;
  size_t i = 0;
  while (i < f.width && x[i] == y[i] && x[i] != 0) ++i;
  if (i == f.width || x[i] == y[i]) return 0;
  return text::compare(text::cstring(a, f), text::cstring(b, f));
}

int compare_day(const unsigned char* a, const unsigned char* b, const kh_field_desc& f) {
  const int32_t x = kh_date_to_day(rec::date_at(a, f));
  const int32_t y = kh_date_to_day(rec::date_at(b, f));
  return x < y ? -1 : (x > y ? 1 : 0);
}

class MemoryFile final : public FileSource {
 public:
  MemoryFile(FileId id, std::vector<std::vector<unsigned char>> records)
      : id_(id), size_(desc(record_of(id)).size), count_(records.size()) {
    for (auto& r : records) r.resize(size_, 0);
    std::vector<size_t> order(records.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return compare_key(id_, records[a].data(), records[b].data()) < 0;
    });
    images_.reserve(count_ * size_);
    for (size_t i : order) images_.insert(images_.end(), records[i].begin(), records[i].end());
  }

  bool fetch(unsigned char* rec) const override {
    const size_t p = lower_bound(rec);
    if (p == count_ || compare_key(id_, at(p), rec) != 0) return false;
    std::memcpy(rec, at(p), size_);
    return true;
  }
  uint64_t position(const unsigned char* rec) const override { return lower_bound(rec); }
  bool read(uint64_t place, unsigned char* rec) const override {
    if (place >= count_) return false;
    std::memcpy(rec, at(static_cast<size_t>(place)), size_);
    return true;
  }

 private:
  const unsigned char* at(size_t i) const { return images_.data() + i * size_; }
  // The first record whose key is not below the key fields of `rec`.
  size_t lower_bound(const unsigned char* rec) const {
    size_t lo = 0, hi = count_;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (compare_key(id_, at(mid), rec) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  FileId id_;
  size_t size_;
  size_t count_;
  std::vector<unsigned char> images_;  // count_ records of size_ bytes, in key order
};

int32_t relate_open(kh_relate* self, uint8_t /*mode*/) {
  if (!self) return KH_ERR_NOT_OPEN;
  auto* r = reinterpret_cast<Relate*>(self);
  if (g_unavailable[index(r->id)].load(std::memory_order_relaxed)) return KH_ERR_NOT_OPEN;
  ++r->depth;
  return 0;
}

int32_t relate_close(kh_relate* self, uint8_t /*mode*/) {
  if (!self) return KH_ERR_NOT_OPEN;
  auto* r = reinterpret_cast<Relate*>(self);
  if (r->depth == 0) return KH_ERR_NOT_OPEN;
  --r->depth;
  return 0;
}

int32_t fetch(kh_file* file, kh_key* key) {
  if (!file || !key || key->file != file) return KH_ERR_BAD_ARGUMENT;
  if (*file->depth == 0) return KH_ERR_NOT_OPEN;
  const FileSource* src = g_source_ptrs[index(file->id)];
  return src && src->fetch(file->record) ? KH_ERR_NONE : KH_ERR_NOT_FOUND;
}

int32_t next(kh_file* file) {
  if (!file) return KH_ERR_BAD_ARGUMENT;
  if (*file->depth == 0) return KH_ERR_NOT_OPEN;
  if (!file->positioned) return KH_ERR_NO_POSITION;
  const FileSource* src = g_source_ptrs[index(file->id)];
  if (!src || !src->read(file->place, file->record)) return KH_ERR_EOF;
  ++file->place;
  return KH_ERR_NONE;
}

}  // namespace

const kh_relate_ops detail::kRelateOps = {relate_open, relate_close};

const FileSource* detail::file_source(FileId f) {
  return g_source_ptrs[index(f)];
}

void detail::reset_files() {
  for (int i = 0; i < kFiles; ++i) {
    g_sources[i].reset();
    g_source_ptrs[i] = nullptr;
    g_unavailable[i].store(false, std::memory_order_relaxed);
  }
}

int standin::compare_key(FileId file, const unsigned char* a, const unsigned char* b) {
  switch (file) {
    case FileId::EMP:
      return compare_text(a, b, rec::emp::Empleado);
    case FileId::TNM:
      return compare_text(a, b, rec::tnm::Codigo);
    case FileId::HSL:
      if (const int c = compare_text(a, b, rec::hsl::Empleado); c != 0) return c;
      return compare_day(a, b, rec::hsl::Fecha);
  }
  return 0;
}

std::shared_ptr<FileSource> standin::memory_file(FileId file,
                                                 std::vector<std::vector<unsigned char>> records) {
  return std::make_shared<MemoryFile>(file, std::move(records));
}

void standin::set_file(FileId file, std::shared_ptr<const FileSource> source) {
  g_source_ptrs[index(file)] = source.get();
  g_sources[index(file)] = std::move(source);
}

void standin::set_file_unavailable(FileId file, bool unavailable) {
  g_unavailable[index(file)].store(unavailable, std::memory_order_relaxed);
}

int standin::open_depth(FileId file) {
  return thread_state().relates[index(file)].depth;
}

extern "C" void kh_fetch(kh_file* file, kh_key* key) {
  thread_state().last_error = fetch(file, key);
}

extern "C" void kh_set_position(kh_key* key) {
  if (!key || !key->file) return;
  kh_file* f = key->file;
  const FileSource* src = g_source_ptrs[index(f->id)];
  f->place = src ? src->position(f->record) : 0;
  f->positioned = true;
}

extern "C" void kh_next(kh_file* file) {
  thread_state().last_error = next(file);
}

extern "C" int32_t kh_error(void) {
  return thread_state().last_error;
}
