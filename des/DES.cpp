#include "des/DES.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "des/DESEngine.h"
#include "encodings/Base64.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "platform/ProcessIdentity.h"
#include "platform/Random.h"

namespace varnok {
namespace {

constexpr std::int32_t kHeaderSize = 12;
constexpr std::int32_t kLengthOffset = 8;
constexpr std::int32_t kBlockSize = 8;

AutomationError sizeDescriptorError() {
  return AutomationError(DES::kSizeDescriptorError, DES::kSizeDescriptorDescription);
}

void writeInt32(std::uint8_t* at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int32_t readInt32(const std::uint8_t* at) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

// A random value of a message: 2147483647 x r, r uniform in [0, 1), rounded half to even.
std::int32_t randomField(float r) {
  const double scaled = 2147483647.0 * static_cast<double>(r);
  return static_cast<std::int32_t>(std::nearbyint(scaled));
}

// The nearest integer to a value from 0 to 2^31 - 1, halves to the even neighbour, computed inline
// (this runs for every block of a short message).
std::int32_t roundHalfToEven(double value) {
  const auto whole = static_cast<std::int32_t>(value);
  const double fraction = value - whole;
  const bool up = fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0);
  return up ? whole + 1 : whole;
}

// L + 12 rounded up to whole blocks; raises the platform's overflow error past 32 bits.
std::int32_t messageLengthFor(std::int32_t dataLength) {
  const std::int64_t withHeader = std::int64_t{dataLength} + kHeaderSize;
  const std::int64_t n = (withHeader + kBlockSize - 1) / kBlockSize * kBlockSize;
  if (n > std::numeric_limits<std::int32_t>::max()) {
    throw PlatformError::raise(PlatformError::kOverflow);
  }
  return static_cast<std::int32_t>(n);
}

// The storage of one message: small messages on the stack, larger ones in a vector.
class MessageStorage {
 public:
  std::span<std::uint8_t> Room(std::size_t size) {
    if (size <= small.size()) return {small.data(), size};
    large.resize(size);
    return large;
  }

 private:
  static constexpr std::size_t kSmallMessage = 4096;
  std::array<std::uint8_t, kSmallMessage> small;
  std::vector<std::uint8_t> large;
};

// The message of `text` with its ANSI bytes in place after the header, and their count. In
// single-byte code pages the bytes are converted straight into place; in a code page with
// characters of several bytes they may need more room than one per unit, and are then converted
// on their own first to learn their count.
std::span<std::uint8_t> messageWithData(const Text& text, MessageStorage& storage,
                                        std::int32_t& dataLength) {
  const std::u16string& units = text.units();
  // The most units whose message length, one byte a unit, fits 32 bits.
  constexpr std::size_t kMostUnits =
      std::numeric_limits<std::int32_t>::max() - kHeaderSize - kBlockSize;
  if (units.size() <= kMostUnits) {
    const auto unitCount = static_cast<std::int32_t>(units.size());
    const std::span<std::uint8_t> room =
        storage.Room(static_cast<std::size_t>(messageLengthFor(unitCount)));
    const std::int32_t written =
        units.empty() ? 0
                      : CodePage::toBytes(CodePage::active(), units,
                                          room.subspan(kHeaderSize, units.size()));
    if (units.empty() || written != 0) {
      dataLength = written;
      return room.first(static_cast<std::size_t>(messageLengthFor(written)));
    }
  }
  const std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(text);
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw PlatformError::raise(PlatformError::kOverflow);
  }
  dataLength = static_cast<std::int32_t>(bytes.size());
  const std::span<std::uint8_t> room =
      storage.Room(static_cast<std::size_t>(messageLengthFor(dataLength)));
  std::copy(bytes.begin(), bytes.end(), room.begin() + kHeaderSize);
  return room;
}

AutomationError callRejected() {
  return AutomationError(PlatformError::kCallRejected,
                         "Call was rejected: the DES object is already in a call (a Progress handler "
                         "must not call back into the object that raised the event)");
}

}  // namespace

// Marks the object as in a call for as long as it lives; see "Calls" in DES.h.
class DES::CallMark {
 public:
  explicit CallMark(DES& des) : des_(des) {
    const std::uint64_t process = ProcessIdentity::current();
    std::uint64_t found = 0;
    if (des.callingProcess.compare_exchange_strong(found, process, std::memory_order_acquire)) return;
    // Left marked by the process this one was copied from: that call does not go on here. The
    // copy may have caught the key schedule half-written.
    if (found == process || !des.callingProcess.compare_exchange_strong(found, process, std::memory_order_acquire)) {
      throw callRejected();
    }
    des.engine->ForgetKey();
  }
  ~CallMark() { des_.callingProcess.store(0, std::memory_order_release); }
  CallMark(const CallMark&) = delete;
  CallMark& operator=(const CallMark&) = delete;

 private:
  DES& des_;
};

DES::DES() : engine(std::make_unique<DESEngine>()) {}
DES::~DES() = default;

Text DES::EncodeString(const Text& v, const Text& k) {
  const CallMark inCall(*this);
  engine->PrepareKey(k);
  MessageStorage storage;
  std::int32_t dataLength = 0;
  const std::span<std::uint8_t> message = messageWithData(v, storage, dataLength);
  EncipherMessage(message, dataLength);
  Base64 codec;
  return codec.EncodeBytes(message);
}

Text DES::decodeString(const Text& v, const Text& k) {
  const CallMark inCall(*this);
  engine->PrepareKey(k);
  ByteArray bytes;
  {
    Base64 codec;
    bytes = codec.decodeBase64Byte(v);
  }
  DecipherBytes(bytes, Text());
  return CodePage::fromAnsiBytes(bytes.elements());
}

void DES::EncipherMessage(std::span<std::uint8_t> message, std::int32_t dataLength) {
  const auto n = static_cast<std::int32_t>(message.size());
  std::fill(message.begin() + kHeaderSize + dataLength, message.end(), 0);
  writeInt32(message.data() + kLengthOffset, dataLength);
  // From the object's pool: one request to the random source serves many messages.
  float draws[2];
  randomValues.draw(draws);
  writeInt32(message.data(), randomField(draws[0]));
  writeInt32(message.data() + 4, randomField(draws[1]));

  // The chain runs unbroken from one progress event to the next: the blocks in between would
  // raise none.
  DESEngine::Block prev{};
  ProgressRun run;
  const std::int32_t lastBlock = n - kBlockSize;
  for (std::int32_t o = 0; o <= lastBlock;) {
    const std::int32_t eventBlock =
        eventSink == nullptr ? lastBlock
                             : std::min(lastBlock, std::max(o, (run.next + kBlockSize - 1) /
                                                                   kBlockSize * kBlockSize));
    const std::int32_t blocks = (eventBlock - o) / kBlockSize + 1;
    engine->EncipherChain(message.data() + o, static_cast<std::size_t>(blocks), prev);
    o = eventBlock;
    ProgressStep(run, o, n);
    o += kBlockSize;
  }
  ClosingProgress(run);
}

void DES::DecipherBytes(ByteArray& bytes, const Text& keyText) {
  if (!keyText.empty()) engine->PrepareKey(keyText);
  const std::int32_t n = bytes.upperBound() + 1;
  // Only whole blocks can be deciphered; anything else is refused before any block is touched.
  if (n % kBlockSize != 0) throw sizeDescriptorError();
  std::vector<std::uint8_t>& message = bytes.elements();

  // The blocks are deciphered a batch at a time, all independent of one another; the chaining
  // and the progress steps then run block by block as before.
  // As many as the widest bitsliced batch (512 blocks with AVX-512) takes at once.
  constexpr std::size_t kBatchBlocks = 512;
  std::uint8_t deciphered[kBatchBlocks * kBlockSize];
  // A block at a time as one 64-bit word: the chain's xor takes the cipher block before.
  std::uint64_t prev = 0;
  ProgressRun run;
  const auto blockCount = static_cast<std::size_t>(n / kBlockSize);
  for (std::size_t first = 0; first < blockCount; first += kBatchBlocks) {
    const std::size_t blocks = std::min<std::size_t>(kBatchBlocks, blockCount - first);
    std::uint8_t* cipher = message.data() + first * kBlockSize;
    engine->DecipherBlocks(cipher, deciphered, blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t* block = cipher + b * kBlockSize;
      std::uint64_t cipherWord, plainWord;
      std::memcpy(&cipherWord, block, kBlockSize);
      std::memcpy(&plainWord, deciphered + b * kBlockSize, kBlockSize);
      plainWord ^= prev;
      std::memcpy(block, &plainWord, kBlockSize);
      prev = cipherWord;
      // Checked here too: the step is an exported member, called through the symbol table.
      if (eventSink != nullptr) {
        ProgressStep(run, static_cast<std::int32_t>((first + b) * kBlockSize), n);
      }
    }
  }

  // A message of a single block has no length field: reading it is out of the array's bounds.
  if (n < kHeaderSize) throw PlatformError::raise(PlatformError::kSubscriptOutOfRange);
  const std::int32_t dataLength = readInt32(message.data() + kLengthOffset);
  const std::int64_t slack = std::int64_t{n} - dataLength;
  if (dataLength < 0 || slack < kHeaderSize || slack > kHeaderSize + kBlockSize - 1) {
    throw sizeDescriptorError();
  }
  std::memmove(message.data(), message.data() + kHeaderSize, static_cast<std::size_t>(dataLength));
  message.resize(static_cast<std::size_t>(dataLength));
  ClosingProgress(run);
}

void DES::ProgressStep(ProgressRun& run, std::int32_t offset, std::int32_t messageLength) {
  // With no handler the events have no receiver and their values no use.
  if (eventSink == nullptr || offset < run.next) return;
  // Evaluated in double precision in this order: 232 / 400 * 100 falls just below 58.
  const double n = messageLength;
  // The quotient is never negative, so truncating it is rounding it down.
  run.percent = static_cast<std::int32_t>(offset / n * 100.0);
  run.next = roundHalfToEven(n * ((run.percent + 1) / 100.0) + 1.0);
  // The handler works on run.percent itself; what it leaves there decides the closing event.
  eventSink->Progress(run.percent);
}

void DES::ClosingProgress(const ProgressRun& run) {
  if (run.percent == 100) return;
  std::int32_t hundred = 100;
  if (eventSink != nullptr) eventSink->Progress(hundred);
}

}  // namespace varnok
