/* The C interface of libvarnok, for C99 and C++ programs and for any language's foreign function
 * interface. A class is created by name ("Base64") or programmatic identifier ("varnok.Base64"),
 * its members are called by name (in any letter case) with typed values, events arrive through a
 * callback, and every failure is a status code with an error that tells number, description and
 * source. Nothing aborts and no exception leaves a function of this interface.
 *
 * Ownership: every handle a function hands out (object, value, error) belongs to the caller, who
 * releases it with the matching _free/_release function; every text the library hands out lives
 * as long as the handle it came from, or until that handle is changed. Handles are not safe to use
 * from two threads at once; different handles are. */
#ifndef VARNOK_VARNOK_H
#define VARNOK_VARNOK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VARNOK_C_API
#else
#define VARNOK_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a function of this interface returns. */
typedef enum varnok_status {
  VARNOK_OK = 0,
  /* The member (or the creation) raised an automation error: the error has its number,
   * description and source. */
  VARNOK_ERROR_AUTOMATION = 1,
  /* The call was malformed: a null handle or name, a value read as a type it does not hold. */
  VARNOK_ERROR_ARGUMENT = 2,
  /* Memory ran out. */
  VARNOK_ERROR_MEMORY = 3,
  /* Any other failure inside the library. */
  VARNOK_ERROR_INTERNAL = 4
} varnok_status;

/* A short English text for a status: "ok", "automation error", ... Never null. */
VARNOK_C_API const char* varnok_status_text(varnok_status status);

/* An error: number (the automation error number, as 0x800A01B6), description and source, the
 * texts in UTF-8. Functions that can fail take a `varnok_error** error`: when it is not null and
 * the function fails, *error receives a new error that the caller frees. */
typedef struct varnok_error varnok_error;
VARNOK_C_API int32_t varnok_error_number(const varnok_error* error);
VARNOK_C_API const char* varnok_error_description(const varnok_error* error);
VARNOK_C_API const char* varnok_error_source(const varnok_error* error);
VARNOK_C_API void varnok_error_free(varnok_error* error);

/* The types a value can hold. */
typedef enum varnok_type {
  VARNOK_TYPE_EMPTY = 0,
  VARNOK_TYPE_NULL = 1,
  VARNOK_TYPE_INT16 = 2,
  VARNOK_TYPE_INT32 = 3,
  VARNOK_TYPE_BOOLEAN = 4,
  VARNOK_TYPE_DOUBLE = 5,
  VARNOK_TYPE_DATE = 6,
  VARNOK_TYPE_TEXT = 7,
  VARNOK_TYPE_BYTES = 8,
  VARNOK_TYPE_OBJECT = 9
} varnok_type;

/* A value: an argument, a result, an event's argument. A new value is empty. */
typedef struct varnok_value varnok_value;
VARNOK_C_API varnok_status varnok_value_new(varnok_value** value, varnok_error** error);
VARNOK_C_API void varnok_value_free(varnok_value* value);
VARNOK_C_API varnok_type varnok_value_type(const varnok_value* value);

VARNOK_C_API varnok_status varnok_value_set_empty(varnok_value* value, varnok_error** error);
VARNOK_C_API varnok_status varnok_value_set_int32(varnok_value* value, int32_t number,
                                                  varnok_error** error);
/* A Boolean: any non-zero `truth` is true. */
VARNOK_C_API varnok_status varnok_value_set_boolean(varnok_value* value, int truth,
                                                    varnok_error** error);
VARNOK_C_API varnok_status varnok_value_set_double(varnok_value* value, double number,
                                                   varnok_error** error);
/* An automation date: days since 30 December 1899, the fraction the time of day. */
VARNOK_C_API varnok_status varnok_value_set_date(varnok_value* value, double date,
                                                 varnok_error** error);
/* A text from `length` bytes of UTF-8 (malformed sequences become U+FFFD). */
VARNOK_C_API varnok_status varnok_value_set_text_utf8(varnok_value* value, const char* text,
                                                      size_t length, varnok_error** error);
/* A text from `length` UTF-16 code units, kept as they are. */
VARNOK_C_API varnok_status varnok_value_set_text_utf16(varnok_value* value, const uint16_t* text,
                                                       size_t length, varnok_error** error);
/* A present byte array of `length` bytes (`bytes` may be null when `length` is 0). */
VARNOK_C_API varnok_status varnok_value_set_bytes(varnok_value* value, const uint8_t* bytes,
                                                  size_t length, varnok_error** error);
/* An absent byte array (never dimensioned). */
VARNOK_C_API varnok_status varnok_value_set_absent_bytes(varnok_value* value, varnok_error** error);
/* The platform's error object, as LogTools.WriteErr takes it. */
VARNOK_C_API varnok_status varnok_value_set_error_object(varnok_value* value, int32_t number,
                                                         const char* description,
                                                         const char* source, varnok_error** error);

/* Reading a value converts it the way the library converts arguments (a text "12" reads as the
 * integer 12); a value that does not convert is an automation error (type mismatch, overflow). */
VARNOK_C_API varnok_status varnok_value_int32(const varnok_value* value, int32_t* number,
                                              varnok_error** error);
/* A Boolean as 1 (true) or 0 (false). */
VARNOK_C_API varnok_status varnok_value_boolean(const varnok_value* value, int* truth,
                                                varnok_error** error);
VARNOK_C_API varnok_status varnok_value_double(const varnok_value* value, double* number,
                                               varnok_error** error);
VARNOK_C_API varnok_status varnok_value_date(const varnok_value* value, double* date,
                                             varnok_error** error);
/* The value as text in UTF-8, NUL-terminated; `length` (may be null) receives its length in
 * bytes. The text lives until the value is changed or freed. */
VARNOK_C_API varnok_status varnok_value_text_utf8(varnok_value* value, const char** text,
                                                  size_t* length, varnok_error** error);
/* The value as text in UTF-16 code units (NUL-terminated); `length` receives the number of units.
 * A packed byte text with an odd byte length keeps its last byte only in varnok_value_bytes. */
VARNOK_C_API varnok_status varnok_value_text_utf16(varnok_value* value, const uint16_t** text,
                                                   size_t* length, varnok_error** error);
/* The value as a byte array: `present` receives 1 for a present array, 0 for an absent one (whose
 * `bytes` is null and `length` 0). A text reads as its storage bytes. */
VARNOK_C_API varnok_status varnok_value_bytes(varnok_value* value, const uint8_t** bytes,
                                              size_t* length, int* present, varnok_error** error);

/* An instance of one of the classes, called late-bound. */
typedef struct varnok_object varnok_object;

/* Creates class `name`: "Base64" or "varnok.Base64", in any letter case. */
VARNOK_C_API varnok_status varnok_create(const char* name, varnok_object** object,
                                         varnok_error** error);
/* Releases the object and disconnects its event callback. */
VARNOK_C_API void varnok_release(varnok_object* object);

/* Calls method `member`, or reads property `member`, with `count` arguments in order (`args` may
 * be null when `count` is 0). A by-reference argument the member changed is written back into its
 * value. `result` (may be null) receives the result, empty for a member without one. */
VARNOK_C_API varnok_status varnok_call(varnok_object* object, const char* member,
                                       varnok_value* const* args, size_t count,
                                       varnok_value* result, varnok_error** error);
/* Writes property `member`. */
VARNOK_C_API varnok_status varnok_put(varnok_object* object, const char* member,
                                      const varnok_value* value, varnok_error** error);

/* An event: its name ("Progress"), its arguments; a by-reference argument the callback changes
 * goes back to the object. The callback runs on the calling thread, in the middle of the member
 * that raised it, and must not call that object. */
typedef void (*varnok_event_callback)(void* context, const char* event, varnok_value* const* args,
                                      size_t count);
/* Sends the object's events to `callback` (a null callback disconnects). An object without events
 * refuses with an automation error. */
VARNOK_C_API varnok_status varnok_on_event(varnok_object* object, varnok_event_callback callback,
                                           void* context, varnok_error** error);

#ifdef __cplusplus
}
#endif

#endif /* VARNOK_VARNOK_H */
