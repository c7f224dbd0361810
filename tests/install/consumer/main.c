/* A C99 program built against the installed C interface alone: it calls every class, reads the
 * results through typed values, receives the DES Progress events, sees a by-reference argument
 * written back and reads a failure's number, description and source. Prints "ok" and exits 0
 * when every check holds; otherwise names the first check that failed and exits 1.
 *   consumer-c SCRATCH_DIRECTORY */
#include <stdio.h>
#include <string.h>

#include <varnok/varnok.h>

/* Shared result of the run: check adds one for a condition that does not hold, must sets it to
   1000, and main reads it once after the last group. Only zero or nonzero matters, so the value is
   no exact count of what went wrong. */
static int failures = 0;

/* The label goes to stderr, which leaves stdout to the final "ok". A failed check is only recorded
   and control returns to the caller, so the frees and releases that follow it still run. */
static void check(int holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "consumer-c: %s\n", what);
    ++failures;
  }
}

/* Stops the program when an interface call fails unexpectedly, printing its error. */
static void must(varnok_status status, varnok_error* error, const char* what) {
  if (status != VARNOK_OK) {
    /* The error number is a signed 32-bit value whose failure codes have the top bit set; the cast
       to unsigned makes it print as eight hex digits, such as 0x800A01AD. Number, description and
       source are all read from the error object, so it is freed only after this call. */
    fprintf(stderr, "consumer-c: %s: %s: 0x%08X %s (%s)\n", what, varnok_status_text(status),
            (unsigned)varnok_error_number(error), varnok_error_description(error),
            varnok_error_source(error));
    varnok_error_free(error);
    failures = 1000;
  }
}

/* The length passed is strlen, without the terminator, so a text with an embedded NUL cannot be
   built this way. The caller owns the returned value and frees it with varnok_value_free. */
static varnok_value* text_value(const char* text) {
  varnok_value* value = NULL;
  varnok_error* error = NULL;
  must(varnok_value_new(&value, &error), error, "new value");
  must(varnok_value_set_text_utf8(value, text, strlen(text), &error), error, "set text");
  return value;
}

/* The class name doubles as the label of the failure message. The caller owns the object and gives
   it back with varnok_release. */
static varnok_object* create(const char* name) {
  varnok_object* object = NULL;
  varnok_error* error = NULL;
  must(varnok_create(name, &object, &error), error, name);
  return object;
}

/* Calls `member` with `count` arguments; 1 when the result reads as the UTF-8 text `expected`. */
static int call_gives_text(varnok_object* object, const char* member, varnok_value** args,
                           size_t count, const char* expected) {
  varnok_value* result = NULL;
  varnok_error* error = NULL;
  const char* text = NULL;
  int same;
  must(varnok_value_new(&result, &error), error, "new value");
  must(varnok_call(object, member, args, count, result, &error), error, member);
  /* The text pointer is read out of result and is never freed on its own, so both the comparison
     and the message below come before result is freed. A null text counts as different and prints
     as an empty string. The arguments stay the caller's, which lets one value serve several calls. */
  must(varnok_value_text_utf8(result, &text, NULL, &error), error, "read text");
  same = text != NULL && strcmp(text, expected) == 0;
  if (!same) fprintf(stderr, "consumer-c: %s gave '%s', not '%s'\n", member, text ? text : "", expected);
  varnok_value_free(result);
  return same;
}

/* Filled by on_event through its context pointer. It lives on the stack of des, which releases the
   cipher before returning, so the handler has no stale struct to write to. */
struct progress {
  int events;
  int last;
};

static void on_event(void* context, const char* event, varnok_value* const* args, size_t count) {
  struct progress* seen = (struct progress*)context;
  int32_t percent = -1;
  /* The order of the tests matters: count is checked before args[0] is touched. An argument that
     does not read as an int32 leaves the struct unchanged, and the null error pointer says that no
     details are wanted. */
  if (strcmp(event, "Progress") == 0 && count == 1 &&
      varnok_value_int32(args[0], &percent, NULL) == VARNOK_OK) {
    seen->events++;
    seen->last = (int)percent;
  }
}

static void base64(void) {
  varnok_object* codec = create("varnok.Base64");
  varnok_value* arg = text_value("hi");
  varnok_value* bytes = NULL;
  varnok_error* error = NULL;
  const uint8_t* data = NULL;
  /* length and present start at 1, the opposite of what the absent-array check expects, so a read
     that left them untouched would fail that check. */
  size_t length = 1;
  int present = 1;
  static const uint8_t three[] = {1, 2, 3};
  /* "hi" is the bytes 68 69; split into six-bit groups they give 26, 6 and 36, which are a, G and
     k, and one "=" pads the group to four characters. */
  check(call_gives_text(codec, "EncodeBase64String", &arg, 1, "aGk="), "Base64.EncodeBase64String");
  /* Malformed text gives an absent array. */
  must(varnok_value_set_text_utf8(arg, "!!", 2, &error), error, "set text");
  must(varnok_value_new(&bytes, &error), error, "new value");
  must(varnok_call(codec, "decodeBase64Byte", &arg, 1, bytes, &error), error, "decodeBase64Byte");
  must(varnok_value_bytes(bytes, &data, &length, &present, &error), error, "read bytes");
  check(present == 0 && length == 0 && data == NULL, "decodeBase64Byte of malformed text is absent");
  /* The same arg now changes from text to bytes. 1, 2, 3 split into the six-bit groups 0, 16, 8
     and 3, hence "AQID" without padding. */
  must(varnok_value_set_bytes(arg, three, sizeof three, &error), error, "set bytes");
  check(call_gives_text(codec, "encodebase64byte", &arg, 1, "AQID"), "Base64.EncodeBase64Byte");
  varnok_value_free(bytes);
  varnok_value_free(arg);
  varnok_release(codec);
}

static void utf8(void) {
  varnok_object* converter = create("UTF8");
  static const uint16_t e_acute[] = {0x00E9};
  static const uint8_t encoded[] = {0xC3, 0xA9};
  varnok_value* arg = NULL;
  varnok_value* result = NULL;
  varnok_error* error = NULL;
  const uint8_t* data = NULL;
  const uint16_t* units = NULL;
  size_t length = 0;
  int present = 0;
  must(varnok_value_new(&arg, &error), error, "new value");
  must(varnok_value_new(&result, &error), error, "new value");
  must(varnok_value_set_text_utf16(arg, e_acute, 1, &error), error, "set text");
  must(varnok_call(converter, "EncodeUTF8", &arg, 1, result, &error), error, "EncodeUTF8");
  must(varnok_value_bytes(result, &data, &length, &present, &error), error, "read bytes");
  /* E9 is 11101001 in binary: its top two bits go into the lead byte C3 and its low six into A9.
     The bytes were obtained from result, so they are compared before Decode is given result to
     fill again. */
  check(present && length == 2 && memcmp(data, encoded, 2) == 0, "UTF8.EncodeUTF8 packs C3 A9");
  must(varnok_value_set_bytes(arg, encoded, sizeof encoded, &error), error, "set bytes");
  must(varnok_call(converter, "Decode", &arg, 1, result, &error), error, "Decode");
  must(varnok_value_text_utf16(result, &units, &length, &error), error, "read UTF-16");
  /* length counts UTF-16 units here, not bytes, and is tested before units[0] is read. */
  check(length == 1 && units[0] == 0x00E9, "UTF8.Decode gives U+00E9");
  varnok_value_free(result);
  varnok_value_free(arg);
  varnok_release(converter);
}

static void des(void) {
  varnok_object* cipher = create("varnok.DES");
  varnok_value* args[2];
  varnok_value* sealed = NULL;
  varnok_error* error = NULL;
  struct progress seen = {0, -1};
  args[0] = text_value("attack at dawn");
  args[1] = text_value("key");
  /* The handler is connected before EncodeString, since the events wanted are those raised during
     that call. seen starts at 0 events and a last value of -1, so a silent cipher cannot pass the
     check. */
  must(varnok_on_event(cipher, on_event, &seen, &error), error, "connect events");
  must(varnok_value_new(&sealed, &error), error, "new value");
  must(varnok_call(cipher, "EncodeString", args, 2, sealed, &error), error, "EncodeString");
  check(seen.events > 0 && seen.last == 100, "DES.EncodeString reports Progress up to 100");
  /* The sealed value goes straight back in as the first argument, with the same key value as
     before, so the check covers the round trip and no particular cipher text. */
  check(call_gives_text(cipher, "decodeString", (varnok_value*[]){sealed, args[1]}, 2, "attack at dawn"),
        "DES.decodeString gives the text back");
  /* A failure: a cipher whose length field does not fit the message. */
  must(varnok_value_set_text_utf8(args[0], "AAAAAAAAAAAAAAAAAAAAAA==", 24, &error), error, "set text");
  check(varnok_call(cipher, "decodeString", args, 2, NULL, &error) == VARNOK_ERROR_AUTOMATION,
        "DES.decodeString of a bad message fails");
  check(varnok_error_number(error) == (int32_t)0x80040000u, "the size-descriptor error's number");
  varnok_error_free(error);
  varnok_value_free(sealed);
  varnok_value_free(args[0]);
  varnok_value_free(args[1]);
  varnok_release(cipher);
}

static void ini_util(const char* scratch) {
  varnok_object* ini = create("INIUtil");
  char path[4096];
  varnok_value* file = NULL;
  varnok_value* args[3];
  varnok_error* error = NULL;
  snprintf(path, sizeof path, "%s/c.ini", scratch);
  file = text_value(path);
  must(varnok_put(ini, "iniFileName", file, &error), error, "put iniFileName");
  args[0] = text_value("Main");
  args[1] = text_value("Colour");
  args[2] = text_value("blue");
  must(varnok_call(ini, "SetIniS", args, 3, NULL, &error), error, "SetIniS");
  /* The third argument of GetIniS is the default. It is changed from "blue" to "none" first, so
     that "blue" can only come from the stored key and not from the fallback. */
  must(varnok_value_set_text_utf8(args[2], "none", 4, &error), error, "set text");
  check(call_gives_text(ini, "GetIniS", args, 3, "blue"), "INIUtil.GetIniS reads what SetIniS wrote");
  /* A property is read through varnok_call with no arguments, while it is set through varnok_put. */
  check(call_gives_text(ini, "iniFileName", NULL, 0, path), "INIUtil.iniFileName reads back");
  varnok_value_free(args[0]);
  varnok_value_free(args[1]);
  varnok_value_free(args[2]);
  varnok_value_free(file);
  varnok_release(ini);
}

static void log_tools(void) {
  varnok_object* logs = create("LogTools");
  varnok_value* args[4];
  varnok_error* error = NULL;
  must(varnok_value_new(&args[0], &error), error, "new value");
  must(varnok_value_set_date(args[0], 45000.5, &error), error, "set date");
  args[1] = text_value("here");
  args[2] = text_value("what");
  must(varnok_value_new(&args[3], &error), error, "new value");
  must(varnok_value_set_error_object(args[3], 5, "bad", "c", &error), error, "set error object");
  /* WriteLog takes the first three values and WriteErr all four, the last being the error object.
     Only the status of the two calls is tested here; what they write is not read back. */
  must(varnok_call(logs, "WriteLog", args, 3, NULL, &error), error, "WriteLog");
  must(varnok_call(logs, "WriteErr", args, 4, NULL, &error), error, "WriteErr");
  varnok_value_free(args[0]);
  varnok_value_free(args[1]);
  varnok_value_free(args[2]);
  varnok_value_free(args[3]);
  varnok_release(logs);
}

static void http(const char* scratch) {
  varnok_object* request = create("HttpRequest");
  varnok_object* download = create("HttpDownload");
  varnok_value* args[4];
  varnok_value* result = NULL;
  varnok_error* error = NULL;
  char path[4096];
  int32_t port = -1;
  int fetched = 1;
  args[0] = text_value("a b&\xC3\xA9");
  /* The space becomes %20 and not a plus sign, "&" becomes %26, and the two UTF-8 bytes of U+00E9
     are escaped one by one as %C3%A9. */
  check(call_gives_text(request, "UrlEncode", args, 1, "a%20b%26%C3%A9"), "HttpRequest.UrlEncode");
  /* Port 0 is written back as 80, whatever the exchange gives. */
  must(varnok_value_set_text_utf8(args[0], "127.0.0.1", 9, &error), error, "set text");
  must(varnok_value_new(&args[1], &error), error, "new value");
  must(varnok_value_set_int32(args[1], 0, &error), error, "set int32");
  args[2] = text_value("/nothing");
  args[3] = text_value("a=1");
  must(varnok_call(request, "PostInfo", args, 4, NULL, &error), error, "PostInfo");
  /* The by-reference result is read from the very value passed as the argument. This has to happen
     before args[1] is reused below as the download path. port starts at -1, so 80 must come from
     this read. */
  must(varnok_value_int32(args[1], &port, &error), error, "read int32");
  check(port == 80, "HttpRequest.PostInfo writes 80 back into port");
  /* Nothing listens on port 1: the download reports false. */
  snprintf(path, sizeof path, "%s/fetched", scratch);
  must(varnok_value_set_text_utf8(args[0], "http://127.0.0.1:1/x", 20, &error), error, "set text");
  must(varnok_value_set_text_utf8(args[1], path, strlen(path), &error), error, "set text");
  must(varnok_value_new(&result, &error), error, "new value");
  must(varnok_call(download, "DownFile", args, 2, result, &error), error, "DownFile");
  /* fetched starts at 1, so the false result has to be written by this read. A failed download is
     an ordinary result here: the call itself must still return VARNOK_OK. */
  must(varnok_value_boolean(result, &fetched, &error), error, "read Boolean");
  check(fetched == 0, "HttpDownload.DownFile from a closed port is false");
  varnok_value_free(result);
  varnok_value_free(args[0]);
  varnok_value_free(args[1]);
  varnok_value_free(args[2]);
  varnok_value_free(args[3]);
  varnok_release(download);
  varnok_release(request);
}

static void failures_are_reported(void) {
  varnok_object* object = NULL;
  varnok_error* error = NULL;
  /* Failures are the expected outcome in this function, so the calls go through check with the
     exact status. The error is freed after each case because the next call stores a new one in the
     same variable. */
  check(varnok_create("varnok.Nothing", &object, &error) == VARNOK_ERROR_AUTOMATION && object == NULL,
        "an unknown class is an automation error");
  /* The low 16 bits carry the classic number: 0x1AD is 429, and 0x1B6 below is 438. The cast turns
     the constant into the negative int32_t that the interface returns. */
  check(varnok_error_number(error) == (int32_t)0x800A01ADu, "an unknown class's number is 429");
  varnok_error_free(error);
  /* Created by the short name, yet the source expected below is the prefixed "varnok.Base64". */
  object = create("Base64");
  check(varnok_call(object, "NoSuchMember", NULL, 0, NULL, &error) == VARNOK_ERROR_AUTOMATION,
        "an unknown member fails");
  check(varnok_error_number(error) == (int32_t)0x800A01B6u &&
            strcmp(varnok_error_description(error), "Object doesn't support this property or method") == 0 &&
            strcmp(varnok_error_source(error), "varnok.Base64") == 0,
        "an unknown member's number, description and source");
  varnok_error_free(error);
  /* A null object is an argument error rather than an automation error, and it still supplies an
     error object with a description. */
  check(varnok_call(NULL, "x", NULL, 0, NULL, &error) == VARNOK_ERROR_ARGUMENT, "a null object is refused");
  check(strcmp(varnok_error_description(error), "null object") == 0, "a null object's message");
  varnok_error_free(error);
  varnok_release(object);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer-c SCRATCH_DIRECTORY\n");
    return 2;
  }
  /* Each group creates and releases its own objects and shares only the failure count with the
     others. The scratch directory goes to the two groups that name files in it. Exit status 2 is
     kept for wrong usage, apart from 1 for failed checks. */
  base64();
  utf8();
  des();
  ini_util(argv[1]);
  log_tools();
  http(argv[1]);
  failures_are_reported();
  if (failures != 0) return 1;
  printf("ok\n");
  return 0;
}
