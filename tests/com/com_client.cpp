// A native Windows client of varnok.dll, run under Wine:
//   varnok_com_client PATH\varnok.dll DATA-DIR    the registered library, every class; DATA-DIR is
//                                                 tests/data, whose shared case tables it runs
//   varnok_com_client PATH\varnok.dll unregistered creation must now be refused, no entry of the
//                                                 library left in HKEY_CLASSES_ROOT
//   varnok_com_client - export (machine|machine32|user) OUTPUT
//                                                 writes the keys of the library's registration
//                                                 found in those classes as a .reg file
//   varnok_com_client PATH\varnok.dll machine-wide-absent
//                                                 no entry of the library under
//                                                 HKEY_LOCAL_MACHINE\Software\Classes
//   varnok_com_client PATH\varnok.dll regfree DATA-DIR
//                                                 no registration, but this program's manifest
//                                                 names the varnok assembly: every class by its
//                                                 identifier and by its programmatic identifier
// It calls each class early-bound through the generated interface declarations and late-bound
// through IDispatch, connects to DES's Progress event, and checks error information, type
// information and DllCanUnloadNow. It prints one line "varnok_com_client: N passed, M failed".
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <ocidl.h>
#include <olectl.h>
#include <winver.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/CaseFile.h"
#include "varnok_idl.h"

namespace {

// Drives the COM library from outside, as a client program would, and sums the outcome in two
// process-wide counters that check() updates and wmain turns into the summary line and the exit
// code. The second argument selects a mode: registry checks, an export of the registration, or the
// functional tests, which create their objects through create() and hold them in Ptr and Bstr. The
// registry and programmatic-identifier code works from the shared table kClasses. COM must be
// initialised before the tests run, and the objects of each test are released when it returns,
// which the unload test at the end of the full run relies on.
int passed = 0;
int failed = 0;

// Records the result and carries on, so one failure does not hide later ones. A caller that needs
// the checked object afterwards tests the pointer itself and returns early.
void check(bool ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what);
  }
}

// Owns a BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : value_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(value_); }
  // Copying is ruled out because two owners would free the same string twice.
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // For a callee that stores a new string. The old value is freed first, so one variable can take
  // several results in turn, as plain does in testDES.
  BSTR* out() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  // For by-reference arguments that the callee may read and replace: the current value stays in
  // place, and whatever the variable holds at the end is freed by the destructor.
  BSTR* ref() { return &value_; }
  BSTR get() const { return value_; }
  // A null BSTR counts as empty text, which is the COM convention. The comparison stops at the
  // first zero character; sameText is the one that compares by length.
  bool is(const wchar_t* text) const {
    return value_ != nullptr ? std::wcscmp(value_, text) == 0 : *text == L'\0';
  }

 private:
  BSTR value_ = nullptr;
};

// Owns one reference to a COM object. It never calls AddRef: it takes over the reference that a
// call stores through out() and gives it back in reset() or the destructor. Copying is deleted
// because a second owner would release that same reference again.
template <typename T>
class Ptr {
 public:
  Ptr() = default;
  ~Ptr() { reset(); }
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  // Releases the held object before the address is handed out; otherwise the callee would
  // overwrite the pointer and its reference would be lost.
  T** out() {
    reset();
    return &p_;
  }
  // Creation and QueryInterface deliver their result through void**, so the compiler cannot check
  // the type. The caller must pass the identifier that belongs to T.
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <typename I>
bool create(const CLSID& clsid, const IID& iid, Ptr<I>& object) {
  return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.outVoid()));
}

// Builds a one-dimensional byte array with lower bound 0. The caller owns it and must call
// SafeArrayDestroy. The data pointer is valid only between the access and unaccess calls, which
// lock and unlock the array.
SAFEARRAY* bytesArray(const std::vector<unsigned char>& bytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  // An empty vector may have a null data pointer, which memcpy must not be given even for a length
  // of 0.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array);
  return array;
}

// Copies the contents and leaves the array with its owner. It takes the element count from the
// first dimension and one byte per element, so the array must be non-null, one-dimensional and of
// VT_UI1.
std::vector<unsigned char> arrayBytes(SAFEARRAY* array) {
  std::vector<unsigned char> bytes(array->rgsabound[0].cElements);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  if (!bytes.empty()) std::memcpy(bytes.data(), data, bytes.size());
  SafeArrayUnaccessData(array);
  return bytes;
}

// The thread's error information after a failing table call: number, description, source.
struct RaisedError {
  HRESULT number;
  std::wstring description;
  std::wstring source;
};
// Fetching the error object also clears it from the thread, so this must run straight after the
// failing call and only once for it. The number is simply the HRESULT passed in; description and
// source stay empty when the thread has no error object.
RaisedError errorInfo(HRESULT number) {
  RaisedError raised{number, {}, {}};
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text != nullptr) raised.description = text;
    SysFreeString(text);
    // Reset because the string was just freed: if GetSource failed without writing to it, the
    // second SysFreeString would free it again.
    text = nullptr;
    if (SUCCEEDED(info->GetSource(&text)) && text != nullptr) raised.source = text;
    SysFreeString(text);
    info->Release();
  }
  return raised;
}

void testBase64() {
  Ptr<_Base64> codec;
  check(create(CLSID_Base64, IID__Base64, codec), "create Base64 early-bound");
  if (!codec) return;
  Bstr plain(L"foobar"), cipher;
  check(SUCCEEDED(codec->EncodeBase64String(plain.ref(), cipher.out())) && cipher.is(L"Zm9vYmFy"),
        "EncodeBase64String");
  // The argument travels by reference, so the callee could have replaced it; the caller's text
  // must be unchanged.
  check(plain.is(L"foobar"), "EncodeBase64String leaves its argument");
  Bstr text(L"QUI=");
  SAFEARRAY* bytes = nullptr;
  check(SUCCEEDED(codec->decodeBase64Byte(text.ref(), &bytes)) && bytes != nullptr &&
            arrayBytes(bytes) == std::vector<unsigned char>{'A', 'B'},
        "decodeBase64Byte");
  Bstr again;
  check(SUCCEEDED(codec->EncodeBase64Byte(&bytes, again.out())) && again.is(L"QUI="), "EncodeBase64Byte");
  SafeArrayDestroy(bytes);
  Bstr malformed(L"");
  bytes = bytesArray({1});
  // Starts out pointing at a real array, so a null afterwards proves that the call wrote it. The
  // second pointer, bytes, still holds the array for SafeArrayDestroy.
  SAFEARRAY* absent = bytes;
  check(SUCCEEDED(codec->decodeBase64Byte(malformed.ref(), &absent)) && absent == nullptr,
        "decodeBase64Byte refuses malformed text with an absent array");
  SafeArrayDestroy(bytes);
  Bstr decoded, encoded(L"Zm9vYmE=");
  check(SUCCEEDED(codec->decodeBase64String(encoded.ref(), decoded.out())) && decoded.is(L"fooba"),
        "decodeBase64String");
  SAFEARRAY* none = nullptr;
  Bstr result;
  // The null array must come back as a failing HRESULT and not bring the process down. errorInfo
  // follows at once, before another COM call can replace the thread's error object.
  const HRESULT hr = codec->EncodeBase64Byte(&none, result.out());
  const RaisedError raised = errorInfo(hr);
  // Visual Basic runtime errors travel as 0x800A0000 plus the error number, so 0x800A0009 is error
  // 9, whose text is the one expected here.
  check(hr == static_cast<HRESULT>(0x800A0009) && raised.description == L"Subscript out of range" &&
            raised.source == L"varnok.Base64",
        "an absent array raises Subscript out of range with error information");
  // Clients ask this interface whether the error object on the thread can be attributed to a call
  // on _Base64 before they use it.
  Ptr<ISupportErrorInfo> support;
  check(SUCCEEDED(codec->QueryInterface(IID_ISupportErrorInfo, support.outVoid())) &&
            support->InterfaceSupportsErrorInfo(IID__Base64) == S_OK,
        "ISupportErrorInfo");
}

// A Progress sink: records every Percent and may overwrite it.
class ProgressSink final : public IDispatch {
 public:
  // A negative value means the sink only watches; 0 or more is written back into Percent on each
  // event.
  explicit ProgressSink(LONG overwrite) : overwrite_(overwrite) {}
  std::vector<LONG> seen;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // DIID___DES is an event interface reached through IDispatch::Invoke, so the same IDispatch
    // pointer can answer for it as well as for IUnknown.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID___DES)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the stack
  // Reports that there is no type information, in agreement with GetTypeInfo, which returns
  // E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // The one event accepted has dispatch identifier 1 and a single Long passed by reference. Any
    // other shape is refused and counted, so progressOf notices it even if the raising side
    // ignores the returned error.
    if (id != 1 || params->cArgs != 1 || params->rgvarg[0].vt != (VT_BYREF | VT_I4)) {
      badCalls_++;
      return DISP_E_MEMBERNOTFOUND;
    }
    // Recorded before the overwrite, so seen holds the values the class raised and not the sink's
    // own.
    seen.push_back(*params->rgvarg[0].plVal);
    if (overwrite_ >= 0) *params->rgvarg[0].plVal = overwrite_;
    return S_OK;
  }
  int badCalls() const { return badCalls_; }
  ULONG refs() const { return refs_; }

 private:
  LONG overwrite_;
  // The first reference stands for the stack object itself. A count back at 1 after Unadvise
  // therefore shows that the connection point returned the references it took.
  ULONG refs_ = 1;
  int badCalls_ = 0;
};

// Encodes `text` with a sink connected; the sink's events.
std::vector<LONG> progressOf(_DES* des, const wchar_t* text, LONG overwrite, bool* clean) {
  // Declared before the two pointers, so it is destroyed after them: the connection point is
  // released while the sink still exists.
  ProgressSink sink(overwrite);
  Ptr<IConnectionPointContainer> container;
  Ptr<IConnectionPoint> point;
  // Advise fills this in, and Unadvise needs the same value to end this connection.
  DWORD cookie = 0;
  *clean = SUCCEEDED(des->QueryInterface(IID_IConnectionPointContainer, container.outVoid())) &&
           SUCCEEDED(container->FindConnectionPoint(DIID___DES, point.out())) &&
           SUCCEEDED(point->Advise(&sink, &cookie));
  // Without a connection there are no events to collect; the caller sees the failure through clean
  // and not through the empty list.
  if (!*clean) return {};
  Bstr v(text), k(L"key"), cipher;
  *clean = SUCCEEDED(des->EncodeString(v.ref(), k.ref(), cipher.out())) && sink.badCalls() == 0;
  *clean = *clean && SUCCEEDED(point->Unadvise(cookie)) && sink.refs() == 1;
  return sink.seen;
}

void testDES() {
  Ptr<_DES> des;
  check(create(CLSID_DES, IID__DES, des), "create DES early-bound");
  if (!des) return;
  Bstr v(L"Hello, world"), k(L"secret"), cipher, plain;
  check(SUCCEEDED(des->EncodeString(v.ref(), k.ref(), cipher.out())) && SysStringLen(cipher.get()) > 0,
        "EncodeString");
  check(SUCCEEDED(des->decodeString(cipher.ref(), k.ref(), plain.out())) && plain.is(L"Hello, world"),
        "decodeString round trip");
  Bstr other(L"other key"), wrong;
  // 0x80040000 is the base for errors that a class defines itself, unlike the 0x800A range of the
  // runtime errors checked elsewhere. The object error must carry its text and source just the
  // same.
  const HRESULT hr = des->decodeString(cipher.ref(), other.ref(), wrong.out());
  const RaisedError raised = errorInfo(hr);
  check(hr == static_cast<HRESULT>(0x80040000) &&
            raised.description == L"Incorrect size descriptor in DES decryption" && raised.source == L"varnok.DES",
        "a wrong key raises the size-descriptor error with error information");
  check(SUCCEEDED(des->decodeString(cipher.ref(), k.ref(), plain.out())) && plain.is(L"Hello, world"),
        "the object stays usable after an error");

  // 388 characters make a 400-byte message: 57 at offset 232, never 58.
  const std::wstring long_text(388, L'x');
  bool clean = false;
  // An overwrite value of -1 leaves Percent alone, so this run gives the undisturbed sequence that
  // the later run is measured against.
  const std::vector<LONG> events = progressOf(des.get(), long_text.c_str(), -1, &clean);
  check(clean && !events.empty() && events.back() == 100, "Progress events end with 100");
  // 232 / 400 is 0.58, which has no exact binary form. Multiplied by 100 in double precision it
  // comes out just under 58 and is cut to 57, whereas integer arithmetic, 232 * 100 / 400, would
  // give 58. Seeing 57 and no 58 pins down the way it is computed.
  bool has57 = false, has58 = false;
  for (LONG percent : events) {
    has57 = has57 || percent == 57;
    has58 = has58 || percent == 58;
  }
  check(has57 && !has58, "Progress percent computed in double precision (57, not 58)");
  // A sink that sets Percent to 100 on each event leaves no closing event to raise.
  const std::vector<LONG> overwritten = progressOf(des.get(), long_text.c_str(), 100, &clean);
  // Exactly one event fewer is expected. If the class ignored the sink's value, both runs would
  // raise the same number.
  check(clean && overwritten.size() + 1 == events.size(), "a sink's change of Percent reaches the class");

  // Walks from the object to its coclass description and looks through the interfaces listed there
  // for the one marked as the default event source, which is how script hosts and designers find
  // an object's events.
  Ptr<IProvideClassInfo> provide;
  Ptr<ITypeInfo> coclass;
  bool foundSource = false;
  if (SUCCEEDED(des->QueryInterface(IID_IProvideClassInfo, provide.outVoid())) &&
      SUCCEEDED(provide->GetClassInfo(coclass.out()))) {
    TYPEATTR* attr = nullptr;
    coclass->GetTypeAttr(&attr);
    // attr stays null if GetTypeAttr fails; the loop then does not run and foundSource remains
    // false.
    for (UINT i = 0; attr != nullptr && i < attr->cImplTypes; ++i) {
      INT flags = 0;
      HREFTYPE ref = 0;
      Ptr<ITypeInfo> implemented;
      BSTR name = nullptr;
      // The flags must be exactly default plus source. The object's default incoming interface
      // carries only the default flag and is passed over.
      if (SUCCEEDED(coclass->GetImplTypeFlags(i, &flags)) && flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) &&
          SUCCEEDED(coclass->GetRefTypeOfImplType(i, &ref)) &&
          SUCCEEDED(coclass->GetRefTypeInfo(ref, implemented.out())) &&
          SUCCEEDED(implemented->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) {
        foundSource = name != nullptr && std::wcscmp(name, L"__DES") == 0;
      }
      // Runs on each pass, whether or not a name was obtained; SysFreeString accepts null.
      SysFreeString(name);
    }
    // The attributes belong to the type information that handed them out and must go back to that
    // same object.
    if (attr != nullptr) coclass->ReleaseTypeAttr(attr);
  }
  check(foundSource, "IProvideClassInfo names __DES as the default source interface");
}

void testHttp() {
  Ptr<_HttpRequest> request;
  check(create(CLSID_HttpRequest, IID__HttpRequest, request), "create HttpRequest early-bound");
  if (request) {
    Bstr text(L"a b\x00e9"), encoded;
    // Shows two rules at once: a space becomes %20 and not a plus sign, and U+00E9 is escaped as
    // its two UTF-8 bytes, C3 and A9.
    check(SUCCEEDED(request->UrlEncode(text.get(), encoded.out())) && encoded.is(L"a%20b%C3%A9"), "UrlEncode");
    Bstr srv(L"127.0.0.1"), script(L"/"), body(L"x=1"), response;
    LONG port = 0;
    // The port is an in-out argument: 0 goes in and the default 80 must come back. Only success
    // and the port are checked, not the response text.
    check(SUCCEEDED(request->PostInfo(srv.ref(), &port, script.ref(), body.get(), response.out())) && port == 80,
          "PostInfo writes 80 into a port of 0");
  }
  Ptr<_HttpDownload> download;
  check(create(CLSID_HttpDownload, IID__HttpDownload, download), "create HttpDownload early-bound");
  if (download) {
    Bstr url(L"not a url"), path(L"C:\\varnok-download.bin");
    // Starts as true so that a call which left the result unwritten would fail the check. The
    // failure must show in this value while the HRESULT still reports success.
    VARIANT_BOOL ok = VARIANT_TRUE;
    check(SUCCEEDED(download->DownFile(url.get(), path.get(), &ok)) && ok == VARIANT_FALSE,
          "DownFile turns a failure into false");
  }
}

// The directory must be writable: both the settings file and the log file that is looked for lie
// in it.
void testSettings(const std::wstring& directory) {
  Ptr<_INIUtil> ini;
  check(create(CLSID_INIUtil, IID__INIUtil, ini), "create INIUtil early-bound");
  if (ini) {
    const std::wstring file = directory + L"\\varnok-client.ini";
    // Removes what an earlier run may have left, so the values read below come from this run.
    DeleteFileW(file.c_str());
    Bstr name(file.c_str()), readBack;
    check(SUCCEEDED(ini->put_iniFileName(name.get())) && SUCCEEDED(ini->get_iniFileName(readBack.out())) &&
              readBack.is(file.c_str()),
          "iniFileName property");
    // The default differs from the stored value, so "blue" shows that the entry was read and
    // "none" that it is gone.
    Bstr section(L"Main"), key(L"Colour"), value(L"blue"), fallback(L"none"), got;
    check(SUCCEEDED(ini->SetIniS(section.get(), key.get(), value.get())) &&
              SUCCEEDED(ini->GetIniS(section.get(), key.get(), fallback.get(), got.out())) && got.is(L"blue"),
          "SetIniS then GetIniS");
    check(SUCCEEDED(ini->DelIniKey(section.get(), key.get())) &&
              SUCCEEDED(ini->GetIniS(section.get(), key.get(), fallback.get(), got.out())) && got.is(L"none"),
          "DelIniKey then GetIniS gives the default");
    check(SUCCEEDED(ini->DelIniSec(section.get())), "DelIniSec");
    VARIANT argument, result;
    VariantInit(&argument);
    VariantInit(&result);
    argument.vt = VT_BSTR;
    argument.bstrVal = SysAllocString(L"x.ini");
    // Only the type of the result is checked, not the path it holds.
    check(SUCCEEDED(ini->AppProFileName(&argument, &result)) && result.vt == VT_BSTR, "AppProFileName");
    VariantClear(&argument);
    VariantClear(&result);
    DeleteFileW(file.c_str());
  }
  Ptr<_LogTools> logs;
  check(create(CLSID_LogTools, IID__LogTools, logs), "create LogTools early-bound");
  if (logs) {
    const std::wstring dataLog = directory + L"\\Data.log";
    // With any older log deleted first, the existence of the file afterwards proves that this call
    // wrote it.
    DeleteFileW(dataLog.c_str());
    // A DATE counts days, with the time of day as the fraction, so .5 is noon.
    DATE date = 45000.5;
    Bstr name(L"client"), msg(L"hello");
    check(SUCCEEDED(logs->WriteLog(&date, name.ref(), msg.ref())) &&
              GetFileAttributesW(dataLog.c_str()) != INVALID_FILE_ATTRIBUTES,
          "WriteLog writes Data.log beside the library");
    IDispatch* noError = nullptr;
    Bstr location(L"here"), desc(L"what");
    const HRESULT hr = logs->WriteErr(&date, location.ref(), desc.ref(), &noError);
    const RaisedError raised = errorInfo(hr);
    // 0x5B is 91, the Visual Basic error for using an object variable that holds nothing, which is
    // what the null noError passed to WriteErr amounts to.
    check(hr == static_cast<HRESULT>(0x800A005B) &&
              raised.description == L"Object variable or With block variable not set" &&
              raised.source == L"varnok.LogTools",
          "WriteErr without an error object fails at its last line");
  }
}

void testUTF8() {
  Ptr<_UTF8> utf8;
  check(create(CLSID_UTF8, IID__UTF8, utf8), "create UTF8 early-bound");
  if (!utf8) return;
  Bstr text(L"\x00e9t\x00e9"), packed, back;
  // The result is a BSTR that carries raw bytes: 2 + 1 + 2 = 5 for the three characters. It has to
  // be measured with SysStringByteLen, because SysStringLen counts whole 16-bit units and would
  // report 2.
  check(SUCCEEDED(utf8->EncodeUTF8(text.ref(), packed.out())) && SysStringByteLen(packed.get()) == 5 &&
            std::memcmp(packed.get(), "\xC3\xA9t\xC3\xA9", 5) == 0,
        "EncodeUTF8 gives a packed byte text of odd length");
  check(SUCCEEDED(utf8->DecodeUTF8(packed.ref(), back.out())) && back.is(L"\x00e9t\x00e9"), "DecodeUTF8");
  // The three bytes carry the bits 0100, 111000 and 101101, which together make 0x4E2D.
  SAFEARRAY* bytes = bytesArray({0xE4, 0xB8, 0xAD});
  Bstr decoded;
  check(SUCCEEDED(utf8->Decode(&bytes, decoded.out())) && decoded.is(L"\x4e2d"), "Decode");
  SafeArrayDestroy(bytes);
}

// Late-bound through IDispatch, the way script hosts call.
void testLateBound() {
  Ptr<IDispatch> object;
  check(create(CLSID_HttpRequest, IID_IDispatch, object), "create HttpRequest as IDispatch");
  if (!object) return;
  // The first name is the member and the rest are its parameters. The casts are needed because the
  // interface takes non-const strings.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"postinfo"), const_cast<LPOLESTR>(L"PORT")};
  DISPID ids[2] = {0, 0};
  // Parameter identifiers are zero-based positions: in PostInfo(srv, port, script, postdat) the
  // port is number 1.
  check(SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids)) &&
            ids[0] == 0x60030000 && ids[1] == 1,
        "GetIDsOfNames in any letter case, with parameter names");
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
  DISPID unknownId = 0;
  check(object->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &unknownId) == DISP_E_UNKNOWNNAME,
        "GetIDsOfNames refuses an unknown name");

  // PostInfo(srv, port, script, postdat) with script variables: VT_BYREF|VT_VARIANT.
  VARIANT srv, port, script, variables[4], result;
  VariantInit(&srv);
  VariantInit(&port);
  VariantInit(&script);
  VariantInit(&result);
  srv.vt = VT_BSTR;
  srv.bstrVal = SysAllocString(L"127.0.0.1");
  // Goes in as a 16-bit integer, the usual type of a small script number. The method's port is a
  // LONG, so the variable must come back as VT_I4 with 80, which shows that both type and value
  // were written.
  port.vt = VT_I2;
  port.iVal = 0;
  script.vt = VT_BSTR;
  script.bstrVal = SysAllocString(L"/");
  VARIANT* refs[3] = {&srv, &port, &script};
  for (int i = 0; i < 3; ++i) {
    // Invoke expects its arguments in reverse order, so refs[0], the server, lands in variables[3]
    // and the script in variables[1].
    VariantInit(&variables[3 - i]);
    variables[3 - i].vt = VT_BYREF | VT_VARIANT;
    variables[3 - i].pvarVal = refs[i];
  }
  // The last parameter sits at index 0. It is passed by value, so one call mixes direct and
  // by-reference arguments.
  VariantInit(&variables[0]);
  variables[0].vt = VT_BSTR;
  variables[0].bstrVal = SysAllocString(L"x=1");
  DISPPARAMS params = {variables, nullptr, 4, 0};
  EXCEPINFO exception{};
  UINT argError = 0;
  check(SUCCEEDED(object->Invoke(0x60030000, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                 &exception, &argError)) &&
            port.vt == VT_I4 && port.lVal == 80 && srv.vt == VT_BSTR && result.vt == VT_BSTR,
        "Invoke writes 80 back into a variable passed by reference");
  // Only the owners are cleared: variables[1] to variables[3] merely point at srv, port and
  // script, and port holds a number with nothing to free.
  VariantClear(&variables[0]);
  VariantClear(&srv);
  VariantClear(&script);
  // Also resets the variable to empty, ready for the Invoke calls below that use it again.
  VariantClear(&result);

  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // 0x60030002 is the identifier testSharedCases uses for UrlEncode, which needs one argument;
  // passing none must be refused with the dispatch error for a wrong count.
  check(object->Invoke(0x60030002, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, &exception,
                       &argError) == DISP_E_BADPARAMCOUNT,
        "Invoke counts the arguments");

  Ptr<IDispatch> des;
  check(create(CLSID_DES, IID_IDispatch, des), "create DES as IDispatch");
  if (des) {
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    // Index 1 is the first parameter because of the reversed order, so the text comes before the
    // key in the call.
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"QUJDREVGR0g=");  // one block: "ABCDEFGH"
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(L"key");
    DISPPARAMS call = {args, nullptr, 2, 0};
    EXCEPINFO raised{};
    const HRESULT hr = des->Invoke(0x6003000B, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &call, &result,
                                   &raised, &argError);
    // Late-bound callers get the fixed code DISP_E_EXCEPTION. The real error, the same 0x800A0009
    // that early-bound callers receive as the HRESULT, is in scode with its source and
    // description.
    check(hr == DISP_E_EXCEPTION && raised.scode == static_cast<SCODE>(0x800A0009) &&
              raised.bstrSource != nullptr && std::wcscmp(raised.bstrSource, L"varnok.DES") == 0 &&
              raised.bstrDescription != nullptr && std::wcscmp(raised.bstrDescription, L"Subscript out of range") == 0,
          "Invoke reports an error through EXCEPINFO");
    // The strings in an EXCEPINFO belong to the caller of Invoke.
    SysFreeString(raised.bstrSource);
    SysFreeString(raised.bstrDescription);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
    Ptr<ITypeInfo> info;
    BSTR name = nullptr;
    check(SUCCEEDED(des->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.out())) &&
              SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) &&
              name != nullptr && std::wcscmp(name, L"_DES") == 0,
          "GetTypeInfo describes _DES from the embedded type library");
    SysFreeString(name);
  }
}

// Compares the length first and then the raw units, so zeros and unpaired surrogates inside the
// text count like any other unit.
bool sameText(BSTR text, const std::u16string& expected) {
  return SysStringLen(text) == expected.size() &&
         std::memcmp(text, expected.data(), expected.size() * sizeof(char16_t)) == 0;
}

// The cast relies on wchar_t being 16 bits wide on Windows. The explicit length keeps zeros inside
// the text, and the caller owns the returned string.
BSTR allocUnits(const std::u16string& units) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(units.data()), static_cast<UINT>(units.size()));
}

// The UrlEncode cases the Linux tests run, early-bound and late-bound with a script variable.
void testSharedCases(const std::string& dataDirectory) {
  Ptr<_HttpRequest> request;
  check(create(CLSID_HttpRequest, IID__HttpRequest, request), "create HttpRequest for the shared cases");
  if (!request) return;
  // Each case supplies the input, the expected output and a label, in that order; the label
  // appears in the message if the case fails.
  for (const auto& fields : varnok::test::readCaseFile(dataDirectory + "\\cases\\url_encode.txt")) {
    const std::u16string text = varnok::test::unescapeField(fields.at(0));
    const std::u16string expected = varnok::test::unescapeField(fields.at(1));
    const std::string why = "UrlEncode: " + fields.at(2);
    // Used by both calls. The VARIANT takes it over further down, and its VariantClear is the
    // single place where it is freed.
    BSTR argument = allocUnits(text);
    Bstr early;
    check(SUCCEEDED(request->UrlEncode(argument, early.out())) && sameText(early.get(), expected),
          (why + " (early-bound)").c_str());
    VARIANT variable, reference, result;
    VariantInit(&variable);
    VariantInit(&result);
    variable.vt = VT_BSTR;
    variable.bstrVal = argument;
    // Only refers to variable and owns nothing, so it is not cleared.
    reference.vt = VT_BYREF | VT_VARIANT;
    reference.pvarVal = &variable;
    DISPPARAMS params = {&reference, nullptr, 1, 0};
    // Besides the result, the script's own variable must still hold the input text after a
    // by-reference call. The two null pointers decline error details, which Invoke allows.
    check(SUCCEEDED(request->Invoke(0x60030002, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                    &result, nullptr, nullptr)) &&
              result.vt == VT_BSTR && sameText(result.bstrVal, expected) && sameText(variable.bstrVal, text),
          (why + " (late-bound)").c_str());
    VariantClear(&variable);
    VariantClear(&result);
  }
}

// The release's version (VERSION, "MAJOR.MINOR.PATCH") in text and in the resource's numeric
// fields: major and minor in the high word, patch and 0 in the low word.
constexpr const wchar_t* kVersion = L"" VARNOK_VERSION;
// Version 1.2.3, for example, gives 0x00010002 here and 0x00030000 in kVersionLS.
constexpr DWORD kVersionMS = (VARNOK_VERSION_MAJOR << 16) | VARNOK_VERSION_MINOR;
constexpr DWORD kVersionLS = VARNOK_VERSION_PATCH << 16;

// The version resource: one string table for 0x0804 in code page 1200 (Unicode).
void testVersionResource(const wchar_t* library) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(library, &ignored);
  std::vector<unsigned char> data(size);
  check(size > 0 && GetFileVersionInfoW(library, 0, size, data.data()), "the library has a version resource");
  // The remaining queries read from data, so without a resource there is nothing to look at.
  if (size == 0) return;
  WORD* translation = nullptr;
  UINT length = 0;
  // Each translation entry is a pair of 16-bit values, language and code page, so a length of 4
  // means exactly one entry.
  check(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                       &length) &&
            length == 4 && translation[0] == 0x0804 && translation[1] == 1200,
        "version resource language 0x0804, code page 1200");
  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } strings[] = {{L"FileVersion", kVersion}, {L"ProductVersion", kVersion},
                 {L"InternalName", L"varnok"}, {L"ProductName", L"varnok"},
                 {L"OriginalFilename", L"varnok.dll"}, {L"OLESelfRegister", L""}};
  for (const auto& entry : strings) {
    // The table's name is the same language and code page in hexadecimal: 0x0804, then 1200 as
    // 04B0.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\080404B0\\") + entry.name;
    wchar_t* value = nullptr;
    const bool found = VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length);
    // Copies the wide characters one by one into a narrow string, which works because these names
    // are plain ASCII.
    const std::string what = "version string " + std::string(entry.name, entry.name + std::wcslen(entry.name));
    check(found && value != nullptr && std::wcscmp(value, entry.value) == 0, what.c_str());
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  // The path of a single backslash selects the fixed numeric block. The pointer leads into data,
  // as the strings above do, so nothing is freed separately.
  check(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr &&
            fixed->dwFileVersionMS == kVersionMS && fixed->dwProductVersionMS == kVersionMS &&
            fixed->dwFileVersionLS == kVersionLS && fixed->dwProductVersionLS == kVersionLS,
        "numeric file and product version from the release's version");
}

// A value under HKEY_CLASSES_ROOT, or nothing when the key or value is missing.
std::wstring registryValue(const std::wstring& key, const wchar_t* name) {
  wchar_t value[512] = {};
  // Keeps the last character of the zeroed buffer out of reach. A value that does not fit makes
  // the read fail and is reported as "(none)".
  DWORD size = sizeof(value) - sizeof(wchar_t);
  // A null name reads the key's default value. The filter accepts REG_SZ only, so a value of
  // another type also counts as missing.
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return L"(none)";
  }
  return value;
}

// False means the key could not be opened with read access, whatever the cause. The root can be
// HKEY_CLASSES_ROOT or an open classes key of one hive.
bool keyExists(const std::wstring& key, HKEY root = HKEY_CLASSES_ROOT) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

std::wstring guidText(const GUID& guid) {
  // The text form with braces and hyphens is 38 characters plus the terminator, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Registry keys named from the generated declarations of the type library.
const std::wstring kDesClass = L"CLSID\\" + guidText(CLSID_DES);
const std::wstring kDesInterface = L"Interface\\" + guidText(IID__DES);
// A type library has one subkey per version, and the default value of that subkey is the library's
// name.
const std::wstring kTypeLibrary = L"TypeLib\\" + guidText(LIBID_varnok) + L"\\2.0";

// The registration of one class, its interface and the type library.
void testRegistration(const std::wstring& library) {
  const std::wstring key = kDesClass;
  // The path is compared character by character, so the program must be started with the same
  // spelling that was registered.
  check(registryValue(key + L"\\InprocServer32", nullptr) == library, "InprocServer32 names the library");
  // Matches the single-threaded apartment that wmain enters with CoInitialize, so COM can create
  // the object directly in this thread.
  check(registryValue(key + L"\\InprocServer32", L"ThreadingModel") == L"Apartment", "ThreadingModel Apartment");
  check(registryValue(key + L"\\ProgID", nullptr) == L"varnok.DES" &&
            registryValue(key + L"\\VersionIndependentProgID", nullptr) == L"varnok.DES",
        "ProgID and version-independent ProgID");
  // Checks the opposite direction: from the name a script uses back to the class identifier.
  check(registryValue(L"varnok.DES\\CLSID", nullptr) == guidText(CLSID_DES),
        "the programmatic identifier leads to the class");
  check(registryValue(kTypeLibrary, nullptr) == L"varnok", "the type library is registered");
  check(registryValue(kDesInterface, nullptr) == L"_DES", "the interface is registered");
}

// Every class with its programmatic identifier and default interface, from the generated
// declarations.
const struct {
  // A row here brings a class into testProgIds, registryHoldsTheLibrary and exportRegistration.
  // The functional tests are listed separately in testEveryClass.
  const wchar_t* progId;
  const CLSID& clsid;
  const IID& iid;
} kClasses[] = {{L"varnok.Base64", CLSID_Base64, IID__Base64},     {L"varnok.DES", CLSID_DES, IID__DES},
                {L"varnok.HttpRequest", CLSID_HttpRequest, IID__HttpRequest},
                {L"varnok.HttpDownload", CLSID_HttpDownload, IID__HttpDownload},
                {L"varnok.INIUtil", CLSID_INIUtil, IID__INIUtil}, {L"varnok.UTF8", CLSID_UTF8, IID__UTF8},
                {L"varnok.LogTools", CLSID_LogTools, IID__LogTools}};

// The class of `object`, as its own type information names it.
GUID classOf(IUnknown* object) {
  // Stays the null identifier if any step fails, and that equals no class in kClasses, so the
  // caller's comparison fails.
  GUID clsid = GUID_NULL;
  Ptr<IProvideClassInfo> provide;
  Ptr<ITypeInfo> info;
  TYPEATTR* attr = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IProvideClassInfo, provide.outVoid())) &&
      SUCCEEDED(provide->GetClassInfo(info.out())) && SUCCEEDED(info->GetTypeAttr(&attr))) {
    clsid = attr->guid;
    info->ReleaseTypeAttr(attr);
  }
  return clsid;
}

// Every class created through its programmatic identifier. Inside an activation context the
// identifier may lead to a class identifier of the context's own rather than the class's, so the
// object is judged, not the identifier: it must offer the class's default interface and name the
// class in its type information.
void testProgIds() {
  for (const auto& entry : kClasses) {
    CLSID resolved = GUID_NULL;
    Ptr<IUnknown> object;
    // Held only so that the reference from QueryInterface is released. Any COM interface begins
    // with the methods of IUnknown, so this type can hold whichever one entry.iid names.
    Ptr<IUnknown> typed;
    const bool created = SUCCEEDED(CLSIDFromProgID(entry.progId, &resolved)) &&
                         SUCCEEDED(CoCreateInstance(resolved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                    object.outVoid()));
    // Tests created first, because object is null when creation failed.
    const bool right = created && SUCCEEDED(object->QueryInterface(entry.iid, typed.outVoid())) &&
                       IsEqualCLSID(classOf(object.get()), entry.clsid);
    const std::string what = "create " + std::string(entry.progId, entry.progId + std::wcslen(entry.progId)) +
                             " by its programmatic identifier";
    check(right, what.c_str());
  }
}

// Whether any key of the library's registration is below `root` (a classes root): a class, its
// programmatic identifier, an interface or the type library.
bool registryHoldsTheLibrary(HKEY root = HKEY_CLASSES_ROOT) {
  // A single leftover key is enough for true. HKEY_CLASSES_ROOT merges the user's and the
  // machine's classes; passing the Software\Classes key of one hive limits the search to that
  // hive.
  bool found = keyExists(L"TypeLib\\" + guidText(LIBID_varnok), root) ||
               keyExists(L"Interface\\" + guidText(DIID___DES), root);
  for (const auto& entry : kClasses) {
    found = found || keyExists(L"CLSID\\" + guidText(entry.clsid), root) || keyExists(entry.progId, root) ||
            keyExists(L"Interface\\" + guidText(entry.iid), root);
  }
  return found;
}

std::string utf8Of(const std::wstring& text) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures the bytes needed; the second fills a string of exactly that size.
  // With an explicit input length no terminator is counted or written.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
  return bytes;
}

// Backslashes and quotes get a backslash in front, so C:\a is written as "C:\\a". Working on the
// UTF-8 bytes is sound because no byte of a multi-byte character equals either of these.
std::string regQuoted(const std::wstring& text) {
  std::string quoted = "\"";
  for (const char c : utf8Of(text)) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// One value in the registry editor's export format: a text quoted, anything else as hex(type).
std::string regValue(DWORD type, const std::vector<BYTE>& data, DWORD size) {
  if (type == REG_SZ) {
    // size is in bytes, and stored text may or may not include its terminator, so zeros at the end
    // are stripped after conversion.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return regQuoted(text);
  }
  // A DWORD of 1, for example, has type 4 and four bytes, lowest first, and becomes
  // hex(4):01,00,00,00.
  std::string hex = "hex(" + std::to_string(type) + "):";
  // Room for a comma, two digits and the terminator.
  char byte[4];
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof(byte), i == 0 ? "%02x" : ",%02x", data[i]);
    hex += byte;
  }
  return hex;
}

// Appends `key` below `root` (written as `rootName`) with its values and every key below it.
void exportTree(HKEY root, REGSAM view, const std::wstring& rootName, const std::wstring& key, std::string& out) {
  HKEY handle = nullptr;
  // A key that is not there adds nothing, so the caller can ask for each possible key without
  // testing it first.
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return;
  out += "\n[" + utf8Of(rootName + L"\\" + key) + "]\n";
  std::vector<BYTE> data(1 << 16);
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    // Both lengths are in-out: each call replaces them with the actual sizes, so they must be set
    // to the full capacity again on every pass.
    DWORD nameLength = 16384, type = 0, size = static_cast<DWORD>(data.size());
    if (RegEnumValueW(handle, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    // A value without a name is the key's default value, which the export format writes as @.
    out += (nameLength == 0 ? std::string("@") : regQuoted(std::wstring(name, nameLength))) + "=" +
           regValue(type, data, size) + "\n";
  }
  // Names are gathered first so that the handle can be closed before descending; the recursion
  // then holds no chain of open parent keys.
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(handle, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, nameLength);
  }
  RegCloseKey(handle);
  for (const std::wstring& subkey : subkeys) exportTree(root, view, rootName, key + L"\\" + subkey, out);
}

// Writes to `output`, in the registry editor's export format, every key of the library's
// registration (each class, programmatic identifier, interface, the type library) found in the
// classes of `where`: "machine", "machine32" (the 32-bit view) or "user". One Wine call where
// the registry editor would need one per key or an export of every class.
bool exportRegistration(const std::wstring& where, const std::wstring& output) {
  HKEY root = HKEY_LOCAL_MACHINE;
  REGSAM view = 0;
  std::wstring rootName = L"HKEY_LOCAL_MACHINE\\Software\\Classes";
  if (where == L"machine32") {
    // The view flag decides which keys are opened and is passed down to each nested open. The root
    // name is only the text written to the file and has to be chosen to match.
    view = KEY_WOW64_32KEY;
    rootName = L"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Classes";
  } else if (where == L"user") {
    root = HKEY_CURRENT_USER;
    rootName = L"HKEY_CURRENT_USER\\Software\\Classes";
  } else if (where != L"machine") {
    // An unknown word creates no file and shows up as a failed check in wmain.
    return false;
  }
  HKEY classes = nullptr;
  if (RegOpenKeyExW(root, L"Software\\Classes", 0, KEY_READ | view, &classes) != ERROR_SUCCESS) return false;
  std::string out = "Windows Registry Editor Version 5.00\n";
  exportTree(classes, view, rootName, L"TypeLib\\" + guidText(LIBID_varnok), out);
  exportTree(classes, view, rootName, L"Interface\\" + guidText(DIID___DES), out);
  for (const auto& entry : kClasses) {
    exportTree(classes, view, rootName, L"CLSID\\" + guidText(entry.clsid), out);
    exportTree(classes, view, rootName, entry.progId, out);
    exportTree(classes, view, rootName, L"Interface\\" + guidText(entry.iid), out);
  }
  RegCloseKey(classes);
  // Binary mode writes the line ends exactly as they stand in the text.
  std::ofstream file(utf8Of(output), std::ios::binary);
  file << out;
  // Closing flushes the buffered data, so an error in the last write is still seen by the test of
  // the stream below.
  file.close();
  return static_cast<bool>(file);
}

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadFunction = HRESULT(STDAPICALLTYPE*)();

void testUnloading(const wchar_t* library) {
  // Takes a reference of its own, so the entry points fetched below stay valid until FreeLibrary,
  // even if COM lets go of the library.
  HMODULE module = LoadLibraryW(library);
  check(module != nullptr, "LoadLibrary varnok.dll");
  if (module == nullptr) return;
  auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<CanUnloadFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  // The lookup uses the undecorated names, so a 32-bit build that exported forms such as
  // _DllCanUnloadNow@0 would fail here.
  check(getClassObject != nullptr && canUnload != nullptr, "the entry points are exported under plain names");
  if (getClassObject != nullptr && canUnload != nullptr) {
    // Asks COM to drop in-process libraries it no longer needs before the count of living objects
    // is tested.
    CoFreeUnusedLibraries();
    check(canUnload() == S_OK, "DllCanUnloadNow with nothing alive");
    IClassFactory* factory = nullptr;
    IUnknown* object = nullptr;
    check(SUCCEEDED(getClassObject(CLSID_UTF8, IID_IClassFactory, reinterpret_cast<void**>(&factory))),
          "DllGetClassObject");
    if (factory != nullptr) {
      // The lock and the object are separate reasons to stay loaded. They are removed one at a
      // time below: with both, S_FALSE; with the lock alone, still S_FALSE; with neither, S_OK.
      factory->LockServer(TRUE);
      factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
      factory->Release();
      check(canUnload() == S_FALSE, "DllCanUnloadNow refuses while an object and a lock are alive");
      if (object != nullptr) object->Release();
      check(canUnload() == S_FALSE, "DllCanUnloadNow refuses while the server is locked");
      // The first factory is already released, so a new one is fetched just to undo the lock,
      // which belongs to the server and not to one factory object.
      getClassObject(CLSID_UTF8, IID_IClassFactory, reinterpret_cast<void**>(&factory));
      factory->LockServer(FALSE);
      factory->Release();
      check(canUnload() == S_OK, "DllCanUnloadNow after the last release");
    }
    IUnknown* none = nullptr;
    // An interface identifier serves as a well-formed identifier that is not a class of the
    // library.
    check(getClassObject(IID_IDispatch, IID_IClassFactory, reinterpret_cast<void**>(&none)) ==
              CLASS_E_CLASSNOTAVAILABLE,
          "DllGetClassObject refuses a class the library does not serve");
  }
  FreeLibrary(module);
}

// Every class early-bound, late-bound and with events; the library's folder takes the log files.
void testEveryClass(const std::wstring& library, const wchar_t* dataDirectory) {
  testBase64();
  testDES();
  testHttp();
  // Cuts the path at its last backslash, so the library must be given with its folder. WriteLog is
  // expected to place Data.log there.
  testSettings(library.substr(0, library.find_last_of(L'\\')));
  testUTF8();
  testLateBound();
  // Narrows the path one character at a time, so the data directory must be plain ASCII.
  testSharedCases(std::string(dataDirectory, dataDirectory + std::wcslen(dataDirectory)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The exit code is 2 for wrong usage, 1 when a check failed and 0 when all passed.
  if (argc < 3) {
    std::printf("usage: varnok_com_client PATH\\varnok.dll (DATA-DIR | unregistered | machine-wide-absent | regfree DATA-DIR)\n"
                "       varnok_com_client - export (machine|machine32|user) OUTPUT\n");
    return 2;
  }
  CoInitialize(nullptr);
  if (std::wcscmp(argv[2], L"unregistered") == 0) {
    // Scoped to this branch, like the other COM pointers, so it is gone before CoUninitialize
    // runs.
    Ptr<IDispatch> object;
    const HRESULT hr = CoCreateInstance(CLSID_DES, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.outVoid());
    check(hr == REGDB_E_CLASSNOTREG, "creation is refused once unregistered");
    check(!registryHoldsTheLibrary(),
          "unregistration removes every class, identifier, interface and the type library");
    CLSID resolved = GUID_NULL;
    check(FAILED(CLSIDFromProgID(L"varnok.DES", &resolved)), "the programmatic identifier is unknown");
  } else if (std::wcscmp(argv[2], L"export") == 0 && argc >= 5) {
    // The first argument is not used in this mode, which is why the usage text shows a dash for
    // it.
    check(exportRegistration(argv[3], argv[4]), "the registration's keys exported");
  } else if (std::wcscmp(argv[2], L"machine-wide-absent") == 0) {
    HKEY classes = nullptr;
    const bool opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_READ, &classes) == ERROR_SUCCESS;
    // The key must really have been opened: without that condition, a failed open could pass for
    // an absence of entries.
    check(opened && !registryHoldsTheLibrary(classes), "no entry of the library is machine-wide");
    if (opened) RegCloseKey(classes);
  } else if (std::wcscmp(argv[2], L"regfree") == 0 && argc >= 4) {
    // Has to hold first, since a registered library could satisfy the creations below without the
    // manifest being used at all.
    check(!registryHoldsTheLibrary(), "the registry holds no entry of the library");
    testProgIds();
    testEveryClass(argv[1], argv[3]);
  } else {
    // Takes any second argument that matched no mode above as the data directory, so a new mode
    // needs its own branch before this one.
    testRegistration(argv[1]);
    testEveryClass(argv[1], argv[2]);
    testVersionResource(argv[1]);
    testUnloading(argv[1]);
  }
  CoUninitialize();
  std::printf("varnok_com_client: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
