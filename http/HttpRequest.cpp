#include "http/HttpRequest.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "encodings/UTF8.h"
#include "http/AnsiText.h"
#include "http/PercentBlocks.h"
#include "platform/AutomationError.h"
#include "platform/Files.h"
#include "platform/TempFile.h"
#include "platform/TempFiles.h"
#include "platform/UnitAppender.h"
#include "platform/WrittenUnits.h"

namespace varnok {
namespace {

constexpr bool isAsciiLetterOrDigit(std::uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z');
}

// What one UTF-8 byte becomes in an encoded text: itself for an ASCII letter or digit, "%" and
// two uppercase hexadecimal digits for any other byte. Always three units long, so that one
// fixed-size copy writes any form; `length` says how many of them count.
struct EncodedByte {
  std::array<char16_t, 3> units;
  std::size_t length;
};

constexpr std::array<EncodedByte, 256> encodedBytes() {
  constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
  std::array<EncodedByte, 256> forms{};
  for (std::size_t byte = 0; byte < forms.size(); ++byte) {
    if (isAsciiLetterOrDigit(static_cast<std::uint8_t>(byte))) {
      forms[byte] = {{static_cast<char16_t>(byte), 0, 0}, 1};
    } else {
      forms[byte] = {{u'%', kHexDigits[byte >> 4], kHexDigits[byte & 15]}, 3};
    }
  }
  return forms;
}
constexpr std::array<EncodedByte, 256> kEncodedBytes = encodedBytes();

// The units a code unit becomes: its one to three UTF-8 bytes, every byte of a multi-byte
// sequence escaped.
constexpr std::size_t encodedLengthOf(char16_t unit) {
  if (unit < 128) return kEncodedBytes[unit].length;
  return unit < 2048 ? 6 : 9;
}

constexpr std::string_view kAgentName = "http generic";
constexpr std::string_view kFormContentType =
    "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
constexpr std::int32_t kDefaultPort = 80;
constexpr std::int32_t kTlsPort = 443;
constexpr std::size_t kReadChunk = 2048;
constexpr std::size_t kReadBackPiece = std::size_t{1} << 20;
constexpr std::size_t kPathBufferSize = 256;
constexpr std::string_view kTempFilePrefix = "hr";

// The TCP port that a caller's value stands for: 0 to 65535 as given, -32768 to -1 as the same
// 16 bits. Anything else overflows.
std::uint16_t TcpPortOf(std::int32_t port) {
  if (port < -32768 || port > 65535) throw PlatformError::raise(PlatformError::kOverflow);
  return static_cast<std::uint16_t>(port < 0 ? port + 65536 : port);
}

// The spooled answer of `size` bytes, read back and decoded piece by piece: the text as UTF8's
// Decode gives it for the whole answer, without the answer's bytes ever held whole beside it. A
// small answer takes a piece of its own size (and a byte to meet the end), not a whole one.
Text ReadBack(TempFile& spool, std::size_t size) {
  UTF8Pieces text(size);
  const std::size_t pieceSize = std::min(kReadBackPiece, size + 1);
  spool.readBack(pieceSize, [&text](std::span<const std::uint8_t> piece) { text.add(piece); });
  return text.finish();
}

}  // namespace

Text HttpRequest::PostInfo(Text& srv, std::int32_t& port, Text& script, const Text& postdat) {
  using namespace InternetClient;
  // A NUL would cut the server's name or the target to another one at the platform; the body
  // goes with its length and may hold any byte.
  if (srv.contains(u'\0') || script.contains(u'\0')) {
    throw PlatformError::raise(PlatformError::kInvalidProcedureCall);
  }
  if (port == 0) port = kDefaultPort;
  ScopedHandle session(openSession(kAgentName, AccessType::Preconfig));
  if (!session) return Text();
  const std::uint16_t tcpPort = TcpPortOf(port);
  const std::string server = ansiStringOf(srv);
  ScopedHandle connection(connect(session.get(), server, tcpPort));
  srv = textOfAnsi(server);
  if (!connection) return Text();
  const std::uint32_t flags = kFlagReload | (port == kTlsPort ? kFlagSecure : 0);
  const std::string object = ansiStringOf(script);
  ScopedHandle request(openRequest(connection.get(), "POST", object, "HTTP/1.0", flags));
  script = textOfAnsi(object);
  if (!request) return Text();
  addRequestHeaders(request.get(), kFormContentType);
  // A failed send shows as an answer without bytes.
  sendRequest(request.get(), CodePage::toAnsiBytes(postdat));
  return SpoolResponse(request.get());
}

TempFile HttpRequest::NewTempFile() {
  const std::string directory = TempFiles::directory();
  if (directory.size() >= kPathBufferSize) return TempFile(std::string());
  std::optional<TempFiles::OpenFile> made =
      TempFiles::createUniqueOpen(directory, kTempFilePrefix, TempFiles::Permissions::OwnerOnly);
  if (!made) return TempFile(std::string());
  if (made->path.size() >= kPathBufferSize) {
    made->file.close();
    Files::deleteFile(made->path);
    return TempFile(std::string());
  }
  return TempFile(std::move(made->path), std::move(made->file));
}

Text HttpRequest::SpoolResponse(InternetClient::Handle* request) {
  TempFile spool = NewTempFile();
  std::array<std::uint8_t, kReadChunk> buffer{};
  std::size_t count = 0;
  std::size_t spooled = 0;
  bool more = true;
  while (more) {
    more = InternetClient::readFile(request, buffer, count) && count != 0;
    if (count >= 1 && count <= kReadChunk) {
      spool.append(std::span(buffer).first(count));
      spooled += count;
    }
    // An answer past what can be decoded raises "Overflow" at the read-back whatever else comes,
    // so the rest is never spooled: a server's endless answer would fill the disk.
    if (spooled > UTF8Pieces::kMostBytes) break;
  }
  Text answer = ReadBack(spool, spooled);
  spool.remove();
  return answer;
}

HttpRequest::UnitBytes HttpRequest::Utf8BytesOfUnit(std::int32_t u) {
  UnitBytes result;
  auto put = [&result](std::int32_t byte) {
    result.bytes[result.count++] = static_cast<std::uint8_t>(byte);
  };
  if (u < 128) {
    put(u);
  } else if (u < 2048) {
    put(0xC0 + ((u / 64) & 31));
    put(0x80 + (u & 63));
  } else {
    put(0xE0 + ((u / 4096) & 15));
    put(0x80 + ((u / 64) & 63));
    put(0x80 + (u & 63));
  }
  return result;
}

varnok::Text HttpRequest::UrlEncode(const varnok::Text& Text) {
  return UrlEncodeOn(Processor::fastestInstructionSet(), Text);
}

varnok::Text HttpRequest::UrlEncodeOn(Processor::InstructionSet set, const varnok::Text& Text) {
  const std::u16string& units = Text.units();
  if (set != Processor::InstructionSet::Portable) {
    const std::size_t length = PercentBlocks::encodedLength(set, units);
    return varnok::Text(
        unitsWrittenBy(length + PercentBlocks::kSlack, [&](char16_t* result, std::size_t) {
          return PercentBlocks::encode(set, units, result);
        }));
  }
  std::size_t length = 0;
  for (char16_t unit : units) length += encodedLengthOf(unit);
  std::u16string result;
  result.reserve(length);
  UnitAppender appender(result);
  // Every form is written with one three-unit copy; a unit gives at most nine units.
  constexpr std::size_t kMostUnits = 9 + 2;
  auto put = [](char16_t* out, std::uint8_t byte) {
    const EncodedByte& form = kEncodedBytes[byte];
    std::memcpy(out, form.units.data(), sizeof form.units);
    return out + form.length;
  };
  for (char16_t unit : units) {
    char16_t* const start = appender.room(kMostUnits);
    char16_t* out = start;
    if (unit < 128) {
      out = put(out, static_cast<std::uint8_t>(unit));
    } else {
      // char16_t is unsigned, so units of 0x8000 and above stay large positive values.
      const UnitBytes unitBytes = Utf8BytesOfUnit(static_cast<std::int32_t>(unit));
      for (std::uint8_t i = 0; i < unitBytes.count; ++i) out = put(out, unitBytes.bytes[i]);
    }
    appender.commit(static_cast<std::size_t>(out - start));
  }
  appender.finish();
  return varnok::Text(std::move(result));
}

}  // namespace varnok
