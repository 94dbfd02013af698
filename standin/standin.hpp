// standin/standin.hpp: control interface of the stand-in payroll host, for host programs
// (kuota call, kuota run, the tests): set up host state before a module call, read it after.
// Modules never see this; they use kuota/host.h. Thread rule: buffer access is for the calling
// thread; files, library, handlers and reset() are set while no module call runs.
#pragma once

#include <kuota/host.h>

#include <array>
#include <cstdint>
#include <functional>
#include <kuota/records.hpp>
#include <kuota/text.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/dates.hpp"
#include "common/status.hpp"

namespace kuota::standin {

// ---- Records ---------------------------------------------------------------------------

enum class Rec { MSP, CPR, CMP, EMP, HSL, TNM };
enum class FileId { EMP, HSL, TNM };

// The calling thread's buffer of a record (the same bytes the module reaches through
// kh_instance()).
std::span<unsigned char> buffer(Rec r);
const kh_record_desc& desc(Rec r);
// The output queue's entry buffer (process-wide) and its entries, oldest first.
std::span<unsigned char> tab_n_buffer();
using Entry = std::array<unsigned char, rec::tab_n::kSize>;
const std::vector<Entry>& queue_entries();
void clear_queue();

// The field of `d` whose name is `short_name` ("Empleado" for "EMP:Empleado"), or nullptr.
const kh_field_desc* find_field(const kh_record_desc& d, std::string_view short_name);

// ---- Files ------------------------------------------------------------------------------

// The records of one host file, shared by every thread. Each thread keeps its own read
// position. Implementations must be safe for concurrent reads, and their records do not
// change while they are installed (set_file()).
class FileSource {
 public:
  virtual ~FileSource() = default;
  // Copies into `rec` the first record whose key equals the key fields in `rec` and returns
  // true; returns false, `rec` unchanged, when there is none.
  virtual bool fetch(unsigned char* rec) const = 0;
  // The place just before the first record, in key order, whose key is not below the key
  // fields in `rec`.
  virtual uint64_t position(const unsigned char* rec) const = 0;
  // Copies the record at `place` into `rec` and returns true; false past the end.
  virtual bool read(uint64_t place, unsigned char* rec) const = 0;
  // HSL: of the records from `place` on, up to the first whose HSL:Empleado is not `empleado`
  // (trailing spaces ignored), the place of the last one dated (day number of HSL:Fecha) on
  // or before `last`; nullopt when there is none. The default reads each record; a source
  // that holds its keys apart may answer without making the records.
  virtual std::optional<uint64_t> last_dated(uint64_t place, std::string_view empleado,
                                             int32_t last) const;
};

// Orders two records of `file` by its key (EMP:EMPLLAVE, TNM:TNMLLAVE, HSL:HSLLLAVE): text
// ignoring trailing spaces, dates by day number. <0, 0 or >0.
int compare_key(FileId file, const unsigned char* a, const unsigned char* b);

// A file held in memory: whole record images (each cut or zero-padded to the record's size),
// sorted by key on construction (records with equal keys keep their order).
std::shared_ptr<FileSource> memory_file(FileId file,
                                        std::vector<std::vector<unsigned char>> records);

// Installs the records of a file (nullptr: an empty file).
void set_file(FileId file, std::shared_ptr<const FileSource> source);
// When true, opening the file's relation manager fails and the file stays closed.
void set_file_unavailable(FileId file, bool unavailable);
// How many opens of the file's relation manager are in force on the calling thread.
int open_depth(FileId file);

// ---- Expression evaluator registry ------------------------------------------------------

struct Binding {
  void* record;
  const kh_field_desc* field;
};
// The calling thread's registry: how many names it holds, and what a name is bound to.
size_t registry_size();
std::optional<Binding> registry_lookup(std::string_view name);

// ---- Function library -------------------------------------------------------------------

class Library {
 public:
  virtual ~Library() = default;
  // VARCPTGEN: the value of a parameter of a concept; the empty text when there is none. The
  // view stays valid until the next call of parameter() on the same thread. The answers do
  // not change while the library is installed: each thread asks for each (concept, name) once
  // and keeps the answer until set_library() or reset().
  virtual std::string_view parameter(std::string_view concept_code,
                                     std::string_view name) const = 0;
  // O_SLDMSP: the outstanding balance of a loan for a concept; 0 when unknown.
  virtual double balance(std::string_view concept_code, std::string_view loan) const = 0;
  // O_CNSHSL: fills `hsl` (the calling thread's HSL:RECORD) and returns 0, or returns another
  // value. The default is the library's own rule, standard_applicable_salary().
  virtual uint8_t applicable_salary(unsigned char* hsl) const;
};

// The library's own O_CNSHSL rule: loads into `hsl` the last record in key order of the
// employee in the calling thread's EMP:RECORD dated on or before CPR:F_Final and returns 0;
// returns 1, `hsl` unchanged, when there is none. Does not move the thread's read position.
// When the thread last positioned HSL at that employee's first record (HSL:Fecha no date),
// as a module's scan of the history does, it starts there instead of searching again.
uint8_t standard_applicable_salary(unsigned char* hsl);

// A library answering from memory.
struct MemoryLibrary : Library {
  struct Fixed {  // a fixed answer of O_CNSHSL
    uint8_t result = 0;
    std::optional<std::vector<unsigned char>> record;  // loaded into HSL:RECORD when given
  };
  // parameters[concept][name], balances[concept][loan]
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> parameters;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>> balances;
  std::optional<Fixed> fixed_salary;

  std::string_view parameter(std::string_view concept_code, std::string_view name) const override;
  double balance(std::string_view concept_code, std::string_view loan) const override;
  uint8_t applicable_salary(unsigned char* hsl) const override;
};

// Installs the function library (nullptr: one that knows nothing).
void set_library(std::shared_ptr<const Library> library);

// One call of the function library, as the module made it (for tests).
struct LibraryCall {
  std::string function;            // "VARCPTGEN", "O_SLDMSP", "O_CNSHSL"
  std::vector<std::string> texts;  // text arguments, in order
  std::vector<uint8_t> bytes;      // optional-byte arguments, in order
};
// While on, every call of the library is recorded, for every thread.
void record_library_calls(bool on);
std::vector<LibraryCall> take_library_calls();

// ---- Notices ----------------------------------------------------------------------------

struct Notice {
  enum Kind { Trace, Message } kind = Trace;
  std::string text;
  std::string caption;  // messages only
  int32_t icon = 0;
  int32_t buttons = 0;
  int32_t default_button = 0;
  // Messages only: why the last module call that failed on this thread within the host
  // program's current call failed (ModuleCall::reason); empty when none has failed. A module's
  // message about a failed call says only the code and the file; this says what was found.
  std::string call_failure;
};
enum class Answer { Continue, End };
// Decides each trace notice and message box. The default lets every notice continue.
void set_notice_handler(std::function<Answer(const Notice&)> handler);
// Runs when the operator ends the application, inside the module call that showed the
// notice; it must end the process (the default writes nothing and exits with status 3).
void set_end_handler(std::function<void()> handler);

// ---- Module call service ----------------------------------------------------------------
//
// kh_call_module(file, entry) loads `file` once (it stays loaded for the life of the process),
// finds `entry` ("NAME@F": the symbol NAME at version node F) and calls it under a process-wide
// lock. Only a regular file is ever handed to the loader: the file is opened without being read
// (O_PATH, so a FIFO or a device is never opened), checked by fstat, and loaded through that
// same open descriptor, so what was checked is what is loaded. The loader's search path is
// never used.
//
// Where the file is looked for depends on who calls and on the module folder:
// - Calls by the host program itself (not from inside a module call) name their file as it
//   is, relative to the current directory; so do calls from inside a module while no module
//   folder is set. A name that does not exist as given is matched ignoring ASCII case, one
//   path component at a time, the first match in byte order.
// - While a module folder is set, a call from inside a module is confined to it: the folder
//   part of `file` (everything up to its last '/') must equal the folder ignoring ASCII case,
//   and is replaced by the folder exactly as it was set; the file name is then matched ignoring
//   ASCII case among the entries of that folder alone. No match: KH_CALL_NO_FILE; two or more
//   matches (x.dll beside X.DLL): KH_CALL_REFUSED; another folder part: KH_CALL_REFUSED.
//
// Results: KH_CALL_OK called; KH_CALL_NO_FILE no such file; KH_CALL_NOT_LOADABLE not a regular
// file, or the loader refused it; KH_CALL_NO_ENTRY no such entry; KH_CALL_REFUSED an empty file
// name, an entry not of the form NAME@F, an entry already running on the thread, a name outside
// the module folder or an ambiguous one.

// Sets the module folder of a payroll run (see above), or unsets it (nullopt). `folder` is kept
// as given; a '/' is taken to end it when it has none ("modules" is "modules/"; "" is the
// current directory, for names without a folder part). Set while no module call runs.
void set_module_folder(std::optional<std::string> folder);
const std::optional<std::string>& module_folder();

struct ModuleCall {
  std::string file, entry;  // as handed to kh_call_module()
  int32_t result = 0;
  std::string reason;  // why it failed (the loader's own text when it refused the file); empty
                       // when called
  int depth = 0;       // 0: called by the host program, 1: from inside a module, ...
  std::array<unsigned char, 4> f_inicial{}, f_final{};  // the globals when it was called
  std::string moneda;
};

// What the module call service would do with a name now.
struct ModuleLookup {
  int32_t result = KH_CALL_OK;  // the code kh_call_module would return; KH_CALL_OK: it would
                                // go on to load (resolve_module) or call (load_module)
  std::string path;             // the file it loads, as opened (set when result is KH_CALL_OK)
  std::string reason;           // why not, in a few words (set when result is not KH_CALL_OK)
};

// How a call of `file` made from inside a module would be resolved now: the path it would load,
// or the code and reason of its failure. Loads nothing and changes nothing; a name already
// loaded answers as the call would, from what was loaded. KH_CALL_NOT_LOADABLE here means the
// file is not a regular file (whether the loader takes it shows only in load_module). Takes the
// call lock.
ModuleLookup resolve_module(std::string_view file);

// Loads `file` as a call of `entry` made from inside a module would, and finds the entry
// without calling it: through the same path, the same checks and the same caches as the call,
// so KH_CALL_OK means such a call would reach the entry (unless the entry is already running on
// the calling thread: a module named as its own salary module). The module stays loaded; a load
// that fails leaves nothing behind. Not reported to the call observer. Takes the call lock, so it
// waits for a call in progress. Only what loaded is remembered: a name that fails is looked for
// again each time (a folder scan), so a caller that asks for many rows asks once for each
// distinct name.
ModuleLookup load_module(std::string_view file, std::string_view entry);

// The folder of the running program, with a trailing '/' ("./" when it cannot be told).
std::string program_dir();

// What a result of kh_call_module() means, in a few words ("no such file").
const char* call_result_text(int32_t code);
// Told of every call of the service once it has returned (observers run on the calling
// thread).
void set_module_call_observer(std::function<void(const ModuleCall&)> observer);

// ---- Numbers ----------------------------------------------------------------------------

// Whether kh_text_to_real() (`real`) or kh_text_to_decimal() reads the C text `text` as a
// number, rather than as the 0 it gives for text that is not one. Text holding a zero byte is
// not a number here: the module would read only what comes before it.
bool reads_as_number(std::string_view text, bool real);

// ---- Whole state ------------------------------------------------------------------------

// Back to a new process: the calling thread's buffers, registry and positions cleared, the
// globals, the queue and its entry buffer zeroed, files empty, library empty, default handlers,
// no module folder, names resolved again on their next call. Loaded modules stay loaded.
void reset();

}  // namespace kuota::standin
