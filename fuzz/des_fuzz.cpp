// DES messages under random keys: decoding any text raises only the errors the class documents
// and touches no memory outside its arrays; every encoding decodes back under its key, also after
// a Progress handler changed Percent; damaged cipher texts fail cleanly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "des/DES.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"

using varnok::AutomationError;
using varnok::Text;
using varnok::fuzz::require;

namespace {

// Writes a value chosen by the input into Percent at every event.
class MeddlingHandler : public varnok::DESEvents {
 public:
  explicit MeddlingHandler(std::vector<std::int32_t> values) : values_(std::move(values)) {}
  void Progress(std::int32_t& Percent) override {
    require(Percent >= 0 && Percent <= 100, "Percent runs from 0 to 100");
    if (!values_.empty()) Percent = values_[next_++ % values_.size()];
  }

 private:
  std::vector<std::int32_t> values_;
  std::size_t next_ = 0;
};

bool documentedError(const AutomationError& error) {
  return error.number() == varnok::DES::kSizeDescriptorError ||
         error.number() == varnok::PlatformError::kSubscriptOutOfRange ||
         error.number() == varnok::PlatformError::kOverflow;
}

void decodeAnything(varnok::DES& des, const Text& cipher, const Text& key) {
  try {
    des.decodeString(cipher, key);
  } catch (const AutomationError& error) {
    require(documentedError(error), "decodeString raises only its documented errors");
  }
}

Text randomText(FuzzedDataProvider& input) {
  const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 64));
  return input.ConsumeBool() ? varnok::fuzz::unitPerByte(bytes) : varnok::fuzz::storageText(bytes);
}

// A text of ASCII characters, which every code page keeps as they are.
Text asciiText(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  for (std::uint8_t byte : bytes) units.push_back(static_cast<char16_t>(byte & 0x7F));
  return Text(std::move(units));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  static constexpr std::uint32_t kCodePages[] = {1252, 936, 65001};
  varnok::CodePage::setActive(input.PickValueInArray(kCodePages));

  varnok::DES des;
  MeddlingHandler handler(input.ConsumeBool() ? std::vector<std::int32_t>{}
                                              : std::vector<std::int32_t>{input.ConsumeIntegral<std::int32_t>(),
                                                                          input.ConsumeIntegral<std::int32_t>()});
  des.setEvents(&handler);
  const Text key = randomText(input);

  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:  // any text as a cipher text
      decodeAnything(des, varnok::fuzz::unitPerByte(input.ConsumeRemainingBytes<std::uint8_t>()), key);
      break;
    case 1: {  // a real message, decoded under its key and under another
      const Text otherKey = randomText(input);
      const Text plain = asciiText(input.ConsumeRemainingBytes<std::uint8_t>());
      const Text cipher = des.EncodeString(plain, key);
      require(des.decodeString(cipher, key) == plain, "a message decodes under its own key");
      decodeAnything(des, cipher, otherKey);
      break;
    }
    default: {  // a real message with one character changed or the text cut short
      const Text plain = randomText(input);
      Text cipher = des.EncodeString(plain, key);
      std::u16string& units = cipher.units();
      const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, units.size());
      if (input.ConsumeBool() || at == units.size()) {
        units.resize(at);
      } else {
        units[at] = static_cast<char16_t>(input.ConsumeIntegral<std::uint8_t>());
      }
      decodeAnything(des, cipher, key);
      break;
    }
  }
  return 0;
}
