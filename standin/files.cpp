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
// set_file() and reset_files() change these together with g_sources, which owns the objects. Null
// means no file is installed: a fetch then finds nothing and a read next reports the end of the
// file.
const FileSource* g_source_ptrs[kFiles] = {};
std::atomic<bool> g_unavailable[kFiles];
// Raised whenever a source is installed or removed. A remembered position compares it as well as
// the source's address, because a new source may be given the address of a destroyed one.
std::atomic<uint64_t> g_files_generation{1};

int compare_text(const unsigned char* a, const unsigned char* b, const kh_field_desc& f) {
  // Equal bytes up to a common terminator (or the width) are equal texts; otherwise the
  // general rule decides.
  const unsigned char *x = a + f.offset, *y = b + f.offset;
  // The width is tested first, so no byte past the field is read. With a width of 4, "AB", 0, "x"
  // and "AB", 0, "y" stop at i = 2 on the shared terminator and are equal: what follows it does
  // not count.
  size_t i = 0;
  while (i < f.width && x[i] == y[i] && x[i] != 0) ++i;
  if (i == f.width || x[i] == y[i]) return 0;
  return text::compare(text::cstring(a, f), text::cstring(b, f));
}

// Dates are ordered by day number because their bytes start with the day: 02.01.2024 comes before
// 01.02.2024 although its first byte is greater.
int compare_day(const unsigned char* a, const unsigned char* b, const kh_field_desc& f) {
  const int32_t x = kh_date_to_day(rec::date_at(a, f));
  const int32_t y = kh_date_to_day(rec::date_at(b, f));
  return x < y ? -1 : (x > y ? 1 : 0);
}

class MemoryFile final : public FileSource {
 public:
  MemoryFile(FileId id, std::vector<std::vector<unsigned char>> records)
      : id_(id), size_(desc(record_of(id)).size), count_(records.size()) {
    // Each image is brought to the exact record size, short ones padded with zeros and long ones
    // cut. This must come before the sort, which reads key fields at fixed offsets, and before the
    // copy into `images_`, where record i starts at i * size_.
    for (auto& r : records) r.resize(size_, 0);
    std::vector<size_t> order(records.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Indexes are sorted instead of the images. The sort is stable, so records with equal keys
    // keep the order in which they were given, and a fetch finds the first of them.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return compare_key(id_, records[a].data(), records[b].data()) < 0;
    });
    images_.reserve(count_ * size_);
    for (size_t i : order) images_.insert(images_.end(), records[i].begin(), records[i].end());
    keys_.reserve(count_);
    for (size_t i = 0; i < count_; ++i) {
      // Reads the key from the sorted image, so `images_` must be complete by now. The text itself
      // is not stored again, only its length and the day number, which spares the searches the
      // date conversion.
      const Key k = key_of(at(i));
      keys_.push_back({static_cast<uint8_t>(k.text.size()), k.day});
    }
  }

  // The key is taken from `rec` itself. On success the whole record replaces it; when no key is
  // equal, `rec` is left as it was.
  bool fetch(unsigned char* rec) const override {
    bool equal = false;
    const size_t p = lower_bound(key_of(rec), &equal);
    if (!equal) return false;
    std::memcpy(rec, at(p), size_);
    return true;
  }
  // When every key is below the one asked for, the result is count_, a place at which read()
  // returns false.
  uint64_t position(const unsigned char* rec) const override {
    return lower_bound(key_of(rec), nullptr);
  }
  bool read(uint64_t place, unsigned char* rec) const override {
    if (place >= count_) return false;
    std::memcpy(rec, at(static_cast<size_t>(place)), size_);
    return true;
  }
  std::optional<uint64_t> last_dated(uint64_t place, std::string_view empleado,
                                     int32_t last) const override {
    // Only HSL keys carry a day; the other files take the general scan of the base class.
    if (id_ != FileId::HSL) return FileSource::last_dated(place, empleado, last);
    empleado = text::clip(empleado);
    std::optional<uint64_t> found;
    for (; place < count_; ++place) {
      const auto i = static_cast<size_t>(place);
      // Records of one employee lie together in key order, so the first other employee ends the
      // scan. `empleado` was clipped above because the stored key texts are clipped too.
      if (key_text(i) != empleado) break;
      // A later match overwrites an earlier one. For days 100, 200 and 300 with `last` 250,
      // `found` takes the place of 100, then of 200, and 300 leaves it alone. The limit itself is
      // included.
      if (keys_[i].day <= last) found = place;
    }
    return found;
  }

 private:
  // A key as the key order takes it: its text without trailing spaces and, for HSL, the day
  // number of HSL:Fecha.
  struct Key {
    // Points into the record the key was taken from, so a Key must not be used after that buffer
    // changes or goes.
    std::string_view text;
    int32_t day;
  };
  // The same of each record held; the text is the record's own bytes, of this length.
  struct Held {
    uint8_t length;  // a key text is a CSTRING of at most 21 bytes
    int32_t day;
  };
  const kh_field_desc& text_field() const {
    return id_ == FileId::EMP ? rec::emp::Empleado
                              : (id_ == FileId::TNM ? rec::tnm::Codigo : rec::hsl::Empleado);
  }
  Key key_of(const unsigned char* rec) const {
    Key k{text::clip(text::cstring(rec, text_field())), 0};
    if (id_ == FileId::HSL) k.day = kh_date_to_day(rec::date_at(rec, rec::hsl::Fecha));
    return k;
  }
  std::string_view key_text(size_t i) const {
    return {reinterpret_cast<const char*>(at(i)) + text_field().offset, keys_[i].length};
  }
  // <0, 0, >0 as compare_key() orders record i against `k`: both texts are clipped already.
  int compare(size_t i, const Key& k) const {
    const std::string_view t = key_text(i);
    const size_t n = std::min(t.size(), k.text.size());
    // Bytes are compared as unsigned, so a letter above 127 sorts after the ASCII ones even where
    // char is signed.
    for (size_t j = 0; j < n; ++j)
      if (t[j] != k.text[j])
        return static_cast<unsigned char>(t[j]) < static_cast<unsigned char>(k.text[j]) ? -1 : 1;
    // With a common beginning the shorter text comes first, "12" before "123". The day decides
    // only between equal texts.
    if (t.size() != k.text.size()) return t.size() < k.text.size() ? -1 : 1;
    return keys_[i].day < k.day ? -1 : (keys_[i].day > k.day ? 1 : 0);
  }
  const unsigned char* at(size_t i) const { return images_.data() + i * size_; }
  // The first record whose key is not below `k`; with `equal`, whether that record's key
  // equals it.
  size_t lower_bound(const Key& k, bool* equal) const {
    // Records before `lo` are below `k`, and those from `hi` on are not. For keys 10, 20, 20, 30
    // and k = 20, mid = 2 sets hi to 2, mid = 1 sets it to 1, and mid = 0 sets lo to 1: the first
    // of the equal records.
    size_t lo = 0, hi = count_;
    bool hi_equal = false;  // the key of record `hi` equals k
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const int c = compare(mid, k);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
        hi_equal = c == 0;
      }
    }
    // The loop ends with lo == hi, so `hi_equal` speaks of the record at `lo`. If `hi` never
    // moved, `lo` is count_ and there is no such record.
    if (equal) *equal = lo < count_ && hi_equal;
    return lo;
  }

  FileId id_;
  size_t size_;
  size_t count_;
  std::vector<unsigned char> images_;  // count_ records of size_ bytes, in key order
  std::vector<Held> keys_;             // one per record
};

// Opens are counted, so each needs its own close. An unavailable file is refused before the count
// changes, and a refused open must therefore not be closed.
int32_t relate_open(kh_relate* self, uint8_t /*mode*/) {
  if (!self) return KH_ERR_NOT_OPEN;
  auto* r = reinterpret_cast<Relate*>(self);
  if (g_unavailable[index(r->id)].load(std::memory_order_relaxed)) return KH_ERR_NOT_OPEN;
  ++r->depth;
  return 0;
}

// Availability is not asked here: a file made unavailable while open can still be closed. The test
// for zero keeps the depth from going below it.
int32_t relate_close(kh_relate* self, uint8_t /*mode*/) {
  if (!self) return KH_ERR_NOT_OPEN;
  auto* r = reinterpret_cast<Relate*>(self);
  if (r->depth == 0) return KH_ERR_NOT_OPEN;
  --r->depth;
  return 0;
}

// `key` only has to belong to `file`; the value searched for is what the file's record buffer
// holds. The file must be open on this thread.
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
  // The place moves on only after a successful read, so calls at the end keep reporting the end
  // instead of running past it.
  if (!src || !src->read(file->place, file->record)) return KH_ERR_EOF;
  ++file->place;
  return KH_ERR_NONE;
}

}  // namespace

const kh_relate_ops detail::kRelateOps = {relate_open, relate_close};

const FileSource* detail::file_source(FileId f) {
  return g_source_ptrs[index(f)];
}

uint64_t detail::files_generation() {
  return g_files_generation.load(std::memory_order_relaxed);
}

// Open depths are not touched here; they belong to the thread states.
void detail::reset_files() {
  for (int i = 0; i < kFiles; ++i) {
    g_sources[i].reset();
    g_source_ptrs[i] = nullptr;
    g_unavailable[i].store(false, std::memory_order_relaxed);
  }
  g_files_generation.fetch_add(1, std::memory_order_relaxed);
}

std::optional<uint64_t> FileSource::last_dated(uint64_t place, std::string_view empleado,
                                               int32_t last) const {
  // Works through read() alone, for sources without a faster way. The scan uses its own buffer, so
  // the caller's record is not disturbed.
  unsigned char record[rec::hsl::kSize];
  std::optional<uint64_t> found;
  for (; read(place, record); ++place) {
    if (!text::same(text::cstring(record, rec::hsl::Empleado), empleado)) break;
    if (kh_date_to_day(rec::date_at(record, rec::hsl::Fecha)) <= last) found = place;
  }
  return found;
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
  // Reached only with a value that is none of the enumerators.
  return 0;
}

std::shared_ptr<FileSource> standin::memory_file(FileId file,
                                                 std::vector<std::vector<unsigned char>> records) {
  return std::make_shared<MemoryFile>(file, std::move(records));
}

void standin::set_file(FileId file, std::shared_ptr<const FileSource> source) {
  // The raw pointer is taken before the move, which leaves `source` null. A null source uninstalls
  // the file.
  g_source_ptrs[index(file)] = source.get();
  g_sources[index(file)] = std::move(source);
  g_files_generation.fetch_add(1, std::memory_order_relaxed);
}

// Looked at only when a file is opened, so fetches and reads on a file already open go on working.
void standin::set_file_unavailable(FileId file, bool unavailable) {
  g_unavailable[index(file)].store(unavailable, std::memory_order_relaxed);
}

int standin::open_depth(FileId file) {
  return thread_state().relates[index(file)].depth;
}

// The outcome goes to the thread's last error alone. A success overwrites an earlier failure
// there, so kh_error() has to be asked before the next fetch or read.
extern "C" void kh_fetch(kh_file* file, kh_key* key) {
  thread_state().last_error = fetch(file, key);
}

// Finds the place of the key now in the record buffer, for kh_next() to start from. It neither
// requires an open file nor changes the last error.
extern "C" void kh_set_position(kh_key* key) {
  if (!key || !key->file) return;
  kh_file* f = key->file;
  const FileSource* src = g_source_ptrs[index(f->id)];
  f->place = src ? src->position(f->record) : 0;
  f->positioned = true;
  if (f->id == FileId::HSL && src) {
    // Remembered for the library's rule of the applicable salary, which looks for the same key.
    LastPosition& p = thread_state().hsl_position;
    // The employee is copied below, not referred to, because the record buffer is overwritten by
    // the reads that follow.
    const std::string_view employee = text::clip(text::cstring(f->record, rec::hsl::Empleado));
    p.source = src;
    p.generation = files_generation();
    p.place = f->place;
    p.day = kh_date_to_day(rec::date_at(f->record, rec::hsl::Fecha));
    p.length = static_cast<uint8_t>(employee.size());
    std::memcpy(p.employee, employee.data(), employee.size());
  }
}

extern "C" void kh_next(kh_file* file) {
  thread_state().last_error = next(file);
}

extern "C" int32_t kh_error(void) {
  // Reading the error does not clear it.
  return thread_state().last_error;
}
