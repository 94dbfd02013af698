/* kuota/host.h: the payroll host's exported interface, as a plug-in module imports it.
 * Plain C, so that a module built by any compiler can use it. The host owns every object named
 * here; a module only borrows them for the length of its entry call. Thread rule: objects
 * marked "per thread" are reached through kh_instance() on the calling thread; the DICNOM_GLO_*
 * globals, the output queue and the record descriptions are process-wide and unlocked, so the
 * host runs one module call at a time.
 *
 * Naming: the data dictionary's `PRE:Name` is exported as the C symbol `DICNOM_PRE_Name` (a
 * file `F` as `DICNOM_FILE_F`), the function library's functions as `FUNNOM_<name>`, the
 * run-time services as `kh_*`. This interface only grows: entries are appended, never removed
 * or changed; each group names the interface version that added it.
 *
 * Entry convention: a module entry named `NAME@F` (a procedure with no arguments and no result)
 * is the ELF symbol `NAME` at version node `F` (found with dlvsym). KH_ENTRY below declares one;
 * the module's version script puts it at node F and hides everything else.
 */
#ifndef KUOTA_HOST_H
#define KUOTA_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KH_EXPORT __attribute__((visibility("default")))
#else
#define KH_EXPORT
#endif

#define KH_INTERFACE_VERSION 1

/* Declares (and, followed by a body, defines) the entry procedure NAME of a module, with C
 * linkage so that its symbol is NAME itself, also when the module is written in C++. */
#ifdef __cplusplus
#define KH_ENTRY(NAME) extern "C" KH_EXPORT void NAME(void)
#else
#define KH_ENTRY(NAME) KH_EXPORT void NAME(void)
#endif

/* ---- Version 1: imported objects (DICNOM) ---------------------------------------------- */

/* Token of a per-thread host object. Its contents are the host's; a module only passes its
 * address to kh_instance(). */
typedef struct kh_object {
  int32_t kind;
  int32_t index;
} kh_object;

/* Record buffers, per thread: kh_instance() gives the calling thread's buffer (unsigned char*),
 * laid out as kuota/records.hpp describes. */
extern KH_EXPORT const kh_object DICNOM_MSP_RECORD; /* the loan being liquidated; set by the host */
extern KH_EXPORT const kh_object DICNOM_CPR_RECORD; /* the current payroll period; set by the host */
extern KH_EXPORT const kh_object DICNOM_CMP_RECORD; /* the payroll concept; set by the host */
extern KH_EXPORT const kh_object DICNOM_EMP_RECORD; /* employee file buffer */
extern KH_EXPORT const kh_object DICNOM_HSL_RECORD; /* salary-history file buffer */
extern KH_EXPORT const kh_object DICNOM_TNM_RECORD; /* payroll-type file buffer */

/* Files and keys, per thread: kh_instance() gives a kh_file* or kh_key*. A file reads into
 * its own record buffer on the same thread (FILE_EMP into EMP:RECORD, and so on). */
typedef struct kh_file kh_file;
typedef struct kh_key kh_key;
extern KH_EXPORT const kh_object DICNOM_FILE_EMP;
extern KH_EXPORT const kh_object DICNOM_FILE_HSL;
extern KH_EXPORT const kh_object DICNOM_FILE_TNM;
extern KH_EXPORT const kh_object DICNOM_EMP_EMPLLAVE; /* EMP by EMP:Empleado */
extern KH_EXPORT const kh_object DICNOM_TNM_TNMLLAVE; /* TNM by TNM:Codigo */
extern KH_EXPORT const kh_object DICNOM_HSL_HSLLLAVE; /* HSL by HSL:Empleado, then HSL:Fecha ascending */

/* Relation managers, per thread: kh_instance() gives a kh_relate*, whose two operations are
 * called through its table: r->ops->open(r, 0), r->ops->close(r, 0). Opens and closes nest:
 * each close undoes one open of the same manager on the same thread. Results: 0 on success. */
typedef struct kh_relate kh_relate;
typedef struct kh_relate_ops {
  int32_t (*open)(kh_relate* self, uint8_t mode);
  int32_t (*close)(kh_relate* self, uint8_t mode);
} kh_relate_ops;
struct kh_relate {
  const kh_relate_ops* ops;
};
extern KH_EXPORT const kh_object DICNOM_RELATE_EMP;
extern KH_EXPORT const kh_object DICNOM_RELATE_HSL;
extern KH_EXPORT const kh_object DICNOM_RELATE_TNM;

/* Record descriptions, process-wide: every field of a record with its name, type and place. */
enum {
  KH_BYTE = 1,    /* unsigned 8-bit integer */
  KH_SHORT = 2,   /* signed 16-bit integer */
  KH_LONG = 3,    /* signed 32-bit integer */
  KH_REAL = 4,    /* IEEE double */
  KH_DATE = 5,    /* 4 bytes: day, month, 16-bit year; all zero: no date */
  KH_CSTRING = 6, /* zero-terminated text of at most width-1 characters */
  KH_STRING = 7   /* exactly width characters, padded with spaces */
};
typedef struct kh_field_desc {
  const char* name; /* "PRE:Name" */
  int32_t type;     /* KH_BYTE ... KH_STRING */
  uint32_t offset;  /* byte offset in the record; fields need not be aligned */
  uint32_t width;   /* bytes */
} kh_field_desc;
typedef struct kh_record_desc {
  const char* name; /* "PRE:RECORD" */
  uint32_t size;    /* bytes of the whole buffer */
  uint32_t field_count;
  const kh_field_desc* fields; /* in offset order */
} kh_record_desc;
extern KH_EXPORT const kh_record_desc DICNOM_EMP_RECORD_DESC;
extern KH_EXPORT const kh_record_desc DICNOM_HSL_RECORD_DESC;
extern KH_EXPORT const kh_record_desc DICNOM_TNM_RECORD_DESC;
extern KH_EXPORT const kh_record_desc DICNOM_MSP_RECORD_DESC;
extern KH_EXPORT const kh_record_desc DICNOM_CPR_RECORD_DESC;
extern KH_EXPORT const kh_record_desc DICNOM_CMP_RECORD_DESC;
extern KH_EXPORT const kh_record_desc DICNOM_TAB_N_DESC;

/* Shared globals, process-wide, used directly. */
#define KH_MONEDA_SIZE 4
#define KH_PATHDLL_SIZE 256
extern KH_EXPORT unsigned char DICNOM_GLO_F_INICIAL[4];          /* DATE */
extern KH_EXPORT unsigned char DICNOM_GLO_F_FINAL[4];            /* DATE */
extern KH_EXPORT char DICNOM_GLO_MONEDA[KH_MONEDA_SIZE];         /* CSTRING(4): currency for a salary module */
extern KH_EXPORT char DICNOM_GLO_PATHDLL[KH_PATHDLL_SIZE];       /* CSTRING: folder prefix of salary modules */
extern KH_EXPORT double DICNOM_GLO_SALARIO;                      /* REAL: salary left by a salary module */

/* Output queue GLO:TAB_N, process-wide, with its single entry buffer (DICNOM_TAB_N_DESC). */
typedef struct kh_queue kh_queue;
extern KH_EXPORT kh_queue DICNOM_GLO_TAB_N;
/* The queue's entry buffer; the same pointer for the life of the process. */
KH_EXPORT unsigned char* kh_queue_buffer(kh_queue* queue);
/* Appends a copy of the whole entry buffer, every byte included. Returns 0 on success. */
KH_EXPORT int32_t kh_queue_append(kh_queue* queue);

/* ---- Version 1: file layer -------------------------------------------------------------- */

/* The calling thread's instance of an imported per-thread object; never NULL for the objects
 * above. */
KH_EXPORT void* kh_instance(const kh_object* object);

/* Sets every field that `desc` lists to blank text (CSTRING: zero bytes, STRING: spaces) or to
 * zero. Bytes between the fields are left as they are. */
KH_EXPORT void kh_clear(void* record, const kh_record_desc* desc);
/* Sets every field that `desc` lists to the lowest value of its type: zero bytes for text, the
 * empty DATE, the most negative finite REAL, the most negative LONG and SHORT, 0 for BYTE. */
KH_EXPORT void kh_clear_lowest(void* record, const kh_record_desc* desc);
/* Registers every field of `record` under the name that `desc` gives it with the calling
 * thread's expression evaluator. A name already registered is bound anew; the registry never
 * holds a name twice. */
KH_EXPORT void kh_bind_fields(void* record, const kh_record_desc* desc);

/* Reads into the file's record buffer the first record whose key fields equal those in the
 * buffer. On failure the buffer is left as it was and kh_error() tells why. */
KH_EXPORT void kh_fetch(kh_file* file, kh_key* key);
/* Places the key's file just before the first record, in the key's order, whose key is not
 * below the key fields in the file's record buffer. The buffer is left as it was. */
KH_EXPORT void kh_set_position(kh_key* key);
/* Reads the record after the read position into the record buffer and moves past it. On
 * failure (end of file included) the buffer is left as it was and kh_error() tells why. */
KH_EXPORT void kh_next(kh_file* file);

/* Result of the calling thread's last kh_fetch() or kh_next(): 0 when it succeeded. */
#define KH_ERR_NONE 0
#define KH_ERR_NOT_FOUND 35 /* no record has that key */
#define KH_ERR_EOF 33       /* no record after the read position */
#define KH_ERR_NOT_OPEN 37  /* the file is not open on this thread */
#define KH_ERR_NO_POSITION 30 /* kh_next() before any kh_set_position() */
#define KH_ERR_BAD_ARGUMENT 90 /* no file or key given, or a key of another file */
KH_EXPORT int32_t kh_error(void);

/* ---- Version 1: dates -------------------------------------------------------------------- */

/* Day numbers: 1 January of year 1 is day 1; 0 or less is no date. DATEs hold years 1 to
 * 9999. */
/* Day number of a DATE; 0 for the empty DATE and for one that is not a valid date. */
KH_EXPORT int32_t kh_date_to_day(const unsigned char date[4]);
/* DATE of a day number; the empty DATE for 0 or less and past 31 December 9999. */
KH_EXPORT void kh_day_to_date(int32_t day, unsigned char date[4]);
/* Month (1 to 12) and day of the month (1 to 31) of a day number; 0 for no date. */
KH_EXPORT int32_t kh_day_month(int32_t day);
KH_EXPORT int32_t kh_day_mday(int32_t day);

/* ---- Version 1: numbers ------------------------------------------------------------------ */

/* Text to REAL: optional surrounding spaces, optional sign, digits with an optional decimal
 * point (at least one digit), optional exponent. Anything else, empty text included, is 0.
 * Locale-independent; the nearest REAL (out of range: an infinity, or 0 when too small). */
KH_EXPORT double kh_text_to_real(const char* text);

/* Decimal numbers: sign x coefficient x 10^exponent, the coefficient at most
 * KH_DECIMAL_DIGITS significant digits, most significant first, no leading zero (ndigits 0:
 * the value 0). Plain data; the caller owns it. */
#define KH_DECIMAL_DIGITS 31
typedef struct kh_decimal {
  uint8_t negative;
  uint8_t ndigits;
  uint8_t reserved[2];
  int32_t exponent;
  char digits[KH_DECIMAL_DIGITS]; /* '0' to '9' */
} kh_decimal;
/* Text to decimal: as kh_text_to_real() but without an exponent; anything else is 0. Digits
 * past KH_DECIMAL_DIGITS significant ones are dropped (toward zero). */
KH_EXPORT void kh_text_to_decimal(const char* text, kh_decimal* out);
KH_EXPORT void kh_decimal_from_long(int32_t value, kh_decimal* out);
/* out = a / b to KH_DECIMAL_DIGITS significant digits, cut toward zero (exact when b is a
 * power of ten); 0 when b is 0. `out` may alias `a` or `b`. */
KH_EXPORT void kh_decimal_div(const kh_decimal* a, const kh_decimal* b, kh_decimal* out);
/* The nearest REAL to the decimal (one rounding). */
KH_EXPORT double kh_decimal_to_real(const kh_decimal* value);
/* Truncated toward zero and clamped to the 32-bit range. */
KH_EXPORT int32_t kh_decimal_to_long(const kh_decimal* value);

/* ---- Version 1: text forms for notices ------------------------------------------------- */

/* Writes `value` in fixed notation, at most 15 significant digits, without trailing zeros or
 * point ("30", "0.78", "-12.5"); minus zero is "0", "nan", "inf", "-inf". Writes at most
 * cap-1 characters and a zero; returns the length of the whole form. */
KH_EXPORT size_t kh_real_text(double value, char* out, size_t cap);
/* Writes a day number as DD.MM.YYYY, or the empty text for no date; as kh_real_text(). */
KH_EXPORT size_t kh_date_text(int32_t day, char* out, size_t cap);

/* ---- Version 1: operator notices ------------------------------------------------------- */

/* Shows a trace notice and waits for the operator. Returns when the operator lets the call
 * go on; when the operator ends the application instead, the host ends the process after its
 * own closing work, and this function does not return. */
KH_EXPORT void kh_trace(const char* text);

#define KH_ICON_QUESTION 32514
#define KH_BUTTON_OK 1
/* Shows a modal message box and waits until the operator closes it; returns the button that
 * closed it. Like kh_trace(), it does not return when the operator ends the application. */
KH_EXPORT int32_t kh_message(const char* text, const char* caption, int32_t icon,
                             int32_t buttons, int32_t default_button);

/* ---- Version 1: module call service ----------------------------------------------------- */

/* Loads the module `file` (relative to the current directory; a path that does not exist as
 * given is matched case-insensitively, one component at a time) and calls its entry `entry`
 * (`NAME@F`) on the calling thread. A second thread waits until the call in progress ends. */
#define KH_CALL_OK 0            /* the entry was called */
#define KH_CALL_NO_FILE 2       /* no such file */
#define KH_CALL_NO_ENTRY 127    /* the module has no such entry */
#define KH_CALL_REFUSED 123     /* the name is not acceptable as a module or entry name */
#define KH_CALL_NOT_LOADABLE 193 /* the file is not a loadable module */
KH_EXPORT int32_t kh_call_module(const char* file, const char* entry);

/* ---- Version 1: function library (FUNNOM) ----------------------------------------------- */

/* The two fixed forms of the optional byte arguments. */
#define FUNNOM_OPT_STD 0
#define FUNNOM_OPT_ALT 1

/* Value of the parameter `name` of the concept `concept_code`; the empty text when it has none.
 * `a2` and `a3` are "No" in every call of this module. The text is the library's, valid on
 * the calling thread until its next call of VARCPTGEN. */
KH_EXPORT const char* FUNNOM_VARCPTGEN(const char* name, const char* a2, const char* a3,
                                       const char* concept_code, uint8_t opt);
/* Outstanding balance of the loan `loan` for the concept `concept_code`; 0 when unknown. */
KH_EXPORT double FUNNOM_O_SLDMSP(const char* concept_code, const char* loan, uint8_t opt1,
                                 uint8_t opt2, uint8_t opt3);
/* Loads into the calling thread's HSL:RECORD the salary-history record that applies to the
 * employee in EMP:RECORD for the period in CPR:RECORD and returns 0; returns another value
 * when there is none. */
KH_EXPORT uint8_t FUNNOM_O_CNSHSL(void);

#ifdef __cplusplus
}
#endif

#endif /* KUOTA_HOST_H */
