// The frame's dispatch, class factory and connection points, through a test-only class with
// every kind of member and an event interface, and through the bound library classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "des/DES.h"
#include "encodings/Base64.h"
#include "frame/Binding.h"
#include "frame/ClassTable.h"
#include "frame/Exports.h"
#include "frame/LateBound.h"
#include "frame/Objects.h"
#include "platform/AutomationError.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using frame::byRef;
using frame::byVal;
using frame::LateBoundObject;

// Calls a small test class by name through the frame's dispatch layer and checks what comes back:
// results, changed arguments, errors and events. The class is bound once, and a test wraps a fresh
// instance of it, so no object state passes from one test to the next. Event tests take a
// connection point from the object, attach sinks with Advise, call a member and compare what the
// sinks saw with what the call returned. Later tests reach the library's own classes through the
// class table and factories and compare them with direct calls. The unload tests read a count
// shared by the whole process, so they need every earlier object to be released.
class TickerEvents {
 public:
  virtual ~TickerEvents() = default;
  virtual void Progress(std::int32_t& Percent) = 0;
};

// A class that reports progress and has by-reference parameters, properties and a failing member.
class Ticker {
 public:
  // Stores a borrowed pointer. Null is allowed and means that Run raises nothing.
  void setEvents(TickerEvents* events) { events_ = events; }

  // Raises Progress for 1..steps (percent of steps done); returns the sum of what the handlers
  // left in Percent.
  std::int32_t Run(std::int32_t steps) {
    std::int32_t sum = 0;
    for (std::int32_t step = 1; step <= steps; ++step) {
      // Integer division rounds down: 3 steps give 33, 66 and 100. With zero steps the loop body
      // is not entered, so there is no division by zero and the sum stays 0.
      std::int32_t percent = step * 100 / steps;
      // The local is passed by reference, so a handler's change is in percent before it is added
      // to the sum below. With 4 steps and no handler the sum is 25+50+75+100 = 250.
      if (events_ != nullptr) events_->Progress(percent);
      sum += percent;
    }
    return sum;
  }
  // Appends "!" to v, doubles n, changes its by-value copy.
  Text Touch(Text& v, std::int32_t& n, Text& copy) {
    // The append goes into v's own units, so the change reaches whatever v refers to, and the
    // returned copy has it too: "a" gives "a!".
    v.units() += u"!";
    n *= 2;
    // The C++ parameter is a reference, but tickerBinding() declares it by value. This write must
    // therefore end in the frame's converted value and not reach the caller's argument.
    copy = Text(u"changed");
    return v;
  }
  // Leaves both by-reference arguments as they came.
  std::int32_t Keep(const Text& v, std::int32_t& n) { return static_cast<std::int32_t>(v.length()) + n; }
  // Changes its argument, then fails.
  void ChangeThenFail(std::int32_t& n) {
    // Written before the throw so that a test can see whether a changed argument survives a failed
    // call.
    n = 99;
    throw PlatformError::raise(PlatformError::kSubscriptOutOfRange);
  }
  // Carries a source of its own, unlike the platform error above, so a test can tell a kept source
  // from one filled in by the frame.
  void FailWithSource() { throw AutomationError(5, "own error", "elsewhere"); }
  std::int32_t count() const { return count_; }
  void setCount(std::int32_t value) { count_ = value; }

  // A plain data member rather than a getter and setter, so the binding's property form is
  // exercised along with the accessor form used for count.
  Text label;

 private:
  TickerEvents* events_ = nullptr;
  std::int32_t count_ = 0;
};

// Bridges the typed event interface to the frame: Run calls Progress, and the relay hands the same
// variable to the raiser. Percent goes on by reference, which is how a sink's change travels back
// to Run.
class TickerRelay final : public TickerEvents {
 public:
  explicit TickerRelay(frame::EventRaiser& raiser) : raiser_(raiser) {}
  // The 1 must equal the id under which tickerBinding() registers Progress, because sinks receive
  // this number.
  void Progress(std::int32_t& Percent) override { raiser_.raise(1, Percent); }

 private:
  // Held by reference, so the raiser has to outlive the relay.
  frame::EventRaiser& raiser_;
};

// The three identifiers differ in their last byte alone, which is enough to keep them distinct.
// The event interface's identifier is read through a dereference in the tests, so it has to be
// present here.
constexpr frame::ClassIds kTickerIds{
    {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 1}},
    {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 2}},
    com::Guid{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 3}}};

// Hands out one shared binding, used both to create objects and to build callback sinks for them.
const frame::ClassBinding& tickerBinding() {
  // Built on the first call and kept for the rest of the process. The read and write accessors of
  // count share one name and one id, so the kind of invocation picks between them. The events
  // entry ties together the interface, the relay that implements it and the setter that connects
  // the relay to the object.
  static const frame::ClassBinding binding =
      frame::ClassBuilder<Ticker>("Ticker", kTickerIds)
          .method<&Ticker::Run>("Run", 0x60030000, byVal("steps"))
          .method<&Ticker::Touch>("Touch", 0x60030001, byRef("v"), byRef("n"), byVal("copy"))
          .method<&Ticker::Keep>("Keep", 0x60030002, byRef("v"), byRef("n"))
          .method<&Ticker::ChangeThenFail>("ChangeThenFail", 0x60030003, byRef("n"))
          .method<&Ticker::FailWithSource>("FailWithSource", 0x60030004)
          .property<&Ticker::label>("label", 0x40030001)
          .propertyGet<&Ticker::count>("count", 0x40030002)
          .propertyPut<&Ticker::setCount>("count", 0x40030002)
          .events<TickerEvents, TickerRelay>(&Ticker::setEvents)
          .event<&TickerEvents::Progress>("Progress", 1, byRef("Percent"))
          .build();
  return binding;
}

// Creates the object straight from its binding, because this class is not in the library's class
// table. The text is the name that tests expect as an error's source.
LateBoundObject newTicker() {
  return LateBoundObject(frame::createObject(tickerBinding()), "varnok.Ticker");
}

// Runs a call that must fail and returns the error, so a test can check number, description and
// source separately. The arguments are taken by value: by-reference changes land in this copy, and
// a test that needs them has to make the call itself.
AutomationError callError(LateBoundObject& object, std::string_view name, std::vector<Variant> args) {
  try {
    // An exception of another type is not caught below and fails the test by leaving it.
    object.call(name, args);
  } catch (const AutomationError& error) {
    return error;
  }
  // Records the failure without stopping the test. The error returned next has number 0, so the
  // caller's own checks can still run.
  ADD_FAILURE() << name << " raised no error";
  return AutomationError(0, "");
}

// --- names and argument counts ---

class NameLookupTest : public testing::TestWithParam<const char*> {};

// Each spelling has to resolve to the single id that tickerBinding() gives Touch.
TEST_P(NameLookupTest, IgnoresLetterCase) {
  LateBoundObject ticker = newTicker();
  EXPECT_EQ(ticker.idOf(GetParam()), 0x60030001);
}

INSTANTIATE_TEST_SUITE_P(Spellings, NameLookupTest, testing::Values("Touch", "touch", "TOUCH", "tOuCh"));

TEST(Dispatch, UnknownNameGives438WithTheClassAsSource) {
  LateBoundObject ticker = newTicker();
  // "Touc" is Touch without its last letter, so this also shows that a prefix does not match.
  const AutomationError error = callError(ticker, "Touc", {});
  // The low half, 0x1B6, is 438. The cast is needed because the literal is unsigned and too large
  // for a positive 32-bit signed value.
  EXPECT_EQ(error.number(), static_cast<std::int32_t>(0x800A01B6));
  EXPECT_EQ(error.description(), "Object doesn't support this property or method");
  EXPECT_EQ(error.source(), "varnok.Ticker");
  // The raw dispatch interface reports the platform's codes.
  const std::u16string_view names[] = {u"Touch", u"n", u"nope"};
  // The first name is the member and the others are its parameters. Parameter n is the second of
  // Touch, so its id is its zero-based position, 1.
  com::DispId ids[3] = {};
  // One unknown name makes the whole lookup report an error, yet the ids of the names that were
  // found are still filled in.
  EXPECT_EQ(ticker.object().GetIDsOfNames(names, ids), com::kUnknownName);
  EXPECT_EQ(ids[0], 0x60030001);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], com::kUnknownDispId);
}

TEST(Dispatch, WrongArgumentCountGives450AndLeavesTheObjectUsable) {
  LateBoundObject ticker = newTicker();
  // Run takes one argument, so 0 and 2 test one too few and one too many.
  for (std::size_t count : {0u, 2u}) {
    std::vector<Variant> args(count, Variant(std::int32_t{1}));
    const AutomationError error = callError(ticker, "Run", args);
    // The low half, 0x1C2, is 450.
    EXPECT_EQ(error.number(), static_cast<std::int32_t>(0x800A01C2)) << count;
    EXPECT_EQ(error.source(), "varnok.Ticker");
  }
  std::vector<Variant> args{std::int32_t{2}};
  // A correct call on the same object still works after both failures: 2 steps give 50 + 100 =
  // 150.
  EXPECT_EQ(ticker.call("Run", args), Variant(std::int32_t{150}));
}

// --- conversions and by-reference arguments ---

struct ArgumentCase {
  const char* what;
  // Passed to the call unconverted, so the conversion to a 32-bit integer happens inside the
  // frame.
  Variant steps;
  std::int32_t expectedError;  // 0: Run(steps) succeeds
};

class ArgumentConversionTest : public testing::TestWithParam<ArgumentCase> {};

// The accepted values all convert to 1, and Run(1) returns 100. For the others the error must
// carry the class as its source, even though the failure comes from converting the argument.
TEST_P(ArgumentConversionTest, ConvertsBeforeTheMemberRuns) {
  LateBoundObject ticker = newTicker();
  std::vector<Variant> args{GetParam().steps};
  if (GetParam().expectedError == 0) {
    EXPECT_EQ(ticker.call("Run", args), Variant(std::int32_t{100})) << GetParam().what;
  } else {
    const AutomationError error = callError(ticker, "Run", args);
    EXPECT_EQ(error.number(), GetParam().expectedError) << GetParam().what;
    EXPECT_EQ(error.source(), "varnok.Ticker") << GetParam().what;
  }
}

// Spaces around a number are accepted. 99999999999 is a number but exceeds 2147483647, hence
// overflow, while "one" and a byte array cannot become a number at all and give a type mismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentConversionTest,
    testing::Values(ArgumentCase{"integer", std::int32_t{1}, 0},
                    ArgumentCase{"decimal text", Text(u" 1 "), 0},
                    ArgumentCase{"text out of range", Text(u"99999999999"), PlatformError::kOverflow},
                    ArgumentCase{"text not a number", Text(u"one"), PlatformError::kTypeMismatch},
                    ArgumentCase{"byte array", ByteArray{1}, PlatformError::kTypeMismatch}));

TEST(Dispatch, ByReferenceArgumentsComeBackChanged) {
  LateBoundObject ticker = newTicker();
  // The second argument is text although Touch wants an integer. It becomes 21 for the call and is
  // doubled to 42.
  std::vector<Variant> args{Text(u"a"), Text(u"21"), Text(u"mine")};
  EXPECT_EQ(ticker.call("Touch", args), Variant(Text(u"a!")));
  EXPECT_EQ(args[0], Variant(Text(u"a!")));
  EXPECT_EQ(args[1], Variant(std::int32_t{42}));  // converted, changed, written back
  EXPECT_EQ(args[2], Variant(Text(u"mine")));     // declared by value: the caller's stays
}

// Keep needs a text and an integer but gets an integer and a text, so both are converted: "7" has
// length 1, and 1 + 3 = 4. Since neither value changes, the caller's variables must keep their
// original kinds instead of receiving the converted ones.
TEST(Dispatch, UnchangedByReferenceArgumentsStayAsTheyCame) {
  LateBoundObject ticker = newTicker();
  std::vector<Variant> args{std::int32_t{7}, Text(u"3")};
  EXPECT_EQ(ticker.call("Keep", args), Variant(std::int32_t{4}));
  EXPECT_EQ(args[0], Variant(std::int32_t{7}));
  EXPECT_EQ(args[1], Variant(Text(u"3")));
}

TEST(Dispatch, WorkDoneBeforeAnErrorStaysDone) {
  LateBoundObject ticker = newTicker();
  std::vector<Variant> args{std::int32_t{1}};
  const AutomationError error = callError(ticker, "ChangeThenFail", args);
  EXPECT_EQ(error.number(), PlatformError::kSubscriptOutOfRange);
  EXPECT_EQ(error.description(), "Subscript out of range");
  EXPECT_EQ(error.source(), "varnok.Ticker");
  // callError copies its arguments; call again on the caller's own variables.
  EXPECT_THROW(ticker.call("ChangeThenFail", args), AutomationError);
  // Write-back happens even when the member throws, so the 99 stored before the error arrives.
  EXPECT_EQ(args[0], Variant(std::int32_t{99}));
}

TEST(Dispatch, AnErrorWithItsOwnSourceKeepsIt) {
  LateBoundObject ticker = newTicker();
  const AutomationError error = callError(ticker, "FailWithSource", {});
  // The number passes through unchanged too.
  EXPECT_EQ(error.number(), 5);
  EXPECT_EQ(error.source(), "elsewhere");
}

TEST(Dispatch, PropertiesReadAndWrite) {
  LateBoundObject ticker = newTicker();
  EXPECT_EQ(ticker.call("label", {}), Variant(Text()));
  // Name lookup ignores case for writes as well, and the integer is converted to the property's
  // text type.
  ticker.put("LABEL", std::int32_t{12});
  EXPECT_EQ(ticker.call("label", {}), Variant(Text(u"12")));
  // Here the conversion goes the other way, from text to the setter's integer.
  ticker.put("count", Text(u"5"));
  EXPECT_EQ(ticker.call("Count", {}), Variant(std::int32_t{5}));
  // A method is not a property to write, and a property is not a method with arguments.
  EXPECT_THROW(ticker.put("Run", std::int32_t{1}), AutomationError);
  std::vector<Variant> one{Text(u"x")};
  // This is the id of label. Invoking it as a method with an argument has to fail.
  EXPECT_THROW(ticker.invoke(0x40030001, com::kInvokeMethod, one), AutomationError);
}

TEST(Dispatch, TypeInformationComesFromTheBinding) {
  LateBoundObject ticker = newTicker();
  // The invocation kind is part of the query because one id can have two descriptions, as count
  // has for reading and writing.
  const std::optional<com::FuncDesc> touch = ticker.describe(0x60030001, com::kInvokeMethod);
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->name, "Touch");
  // Stops the test on a wrong size, since the lines below index into the list.
  ASSERT_EQ(touch->params.size(), 3u);
  EXPECT_EQ(touch->params[1].name, "n");
  EXPECT_EQ(touch->params[1].type, com::ValueType::Int32);
  // The reference in the C++ signature shows up here as the way of passing, while the type above
  // is the plain integer.
  EXPECT_EQ(touch->params[1].passing, com::Passing::ByReference);
  EXPECT_EQ(touch->params[2].passing, com::Passing::ByValue);
  EXPECT_EQ(touch->result, com::ValueType::Text);
  const std::optional<com::FuncDesc> put = ticker.describe(0x40030002, com::kInvokePropertyPut);
  ASSERT_TRUE(put);
  // A property write returns nothing. The new value is its one parameter, typed like the setter's
  // argument.
  EXPECT_EQ(put->result, com::ValueType::None);
  EXPECT_EQ(put->params[0].type, com::ValueType::Int32);
}

// --- connection points ---

com::Ref<com::ConnectionPoint> progressPoint(const LateBoundObject& object) {
  // Asks the object for its connection point container. A class without events gives an empty
  // reference.
  auto container = com::Ref<com::Dispatch>(&object.object()).query<com::ConnectionPointContainer>();
  com::Ref<com::ConnectionPoint> point;
  // EXPECT is used because ASSERT cannot return from a function with a result. On failure the
  // caller gets an empty reference, so callers assert it before use.
  EXPECT_TRUE(container);
  if (container) {
    EXPECT_EQ(container->FindConnectionPoint(*kTickerIds.eventInterface, point.put()), com::kOk);
  }
  return point;
}

// Records Percent and leaves it unchanged, so as the last sink it does not alter what the class
// reads back.
class RecordingHandler final : public TickerEvents {
 public:
  void Progress(std::int32_t& Percent) override { seen.push_back(Percent); }
  std::vector<std::int32_t> seen;
};

TEST(Events, SinksRunInConnectionOrderAndShareTheArgument) {
  LateBoundObject ticker = newTicker();
  com::Ref<com::ConnectionPoint> point = progressPoint(ticker);
  ASSERT_TRUE(point);
  std::vector<std::int32_t> firstSaw;
  // The lambda captures the test's locals by reference, so these must live as long as events can
  // reach the sink.
  auto adding = frame::makeDispatchSink([&](com::DispId id, std::span<Variant> args) {
    EXPECT_EQ(id, 1);
    ASSERT_EQ(args.size(), 1u);
    firstSaw.push_back(Convert::toInt32(args[0]));
    // Leaves text where an integer came in: 25 becomes "26". The frame has to convert it for the
    // next sink and for the class.
    args[0] = Text::fromUtf8(std::to_string(Convert::toInt32(args[0]) + 1));  // any convertible kind
  });
  RecordingHandler handler;
  auto callback = frame::makeCallbackSink<TickerEvents>(tickerBinding(), handler);
  std::uint32_t first = 0, second = 0;
  // The order of these two Advise calls sets the order of delivery, and the expected values below
  // depend on it.
  ASSERT_EQ(point->Advise(adding.get(), &first), com::kOk);
  ASSERT_EQ(point->Advise(callback.get(), &second), com::kOk);
  EXPECT_NE(first, second);

  std::vector<Variant> args{std::int32_t{4}};
  // The class sees what the last sink left: 25+1, 50+1, 75+1, 100+1.
  EXPECT_EQ(ticker.call("Run", args), Variant(std::int32_t{254}));
  EXPECT_EQ(firstSaw, (std::vector<std::int32_t>{25, 50, 75, 100}));
  EXPECT_EQ(handler.seen, (std::vector<std::int32_t>{26, 51, 76, 101}));

  std::vector<com::Connection> connections;
  ASSERT_EQ(point->EnumConnections(&connections), com::kOk);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].cookie, first);

  ASSERT_EQ(point->Unadvise(first), com::kOk);
  // A cookie is spent after its first use, so repeating it is an error and does not disconnect the
  // other sink.
  EXPECT_EQ(point->Unadvise(first), com::kNoConnection);
  std::vector<Variant> once{std::int32_t{1}};
  // The adding sink is gone, so the class gets back its plain 100.
  EXPECT_EQ(ticker.call("Run", once), Variant(std::int32_t{100}));
  // Still the four entries of the first run: the disconnected sink was not called again.
  EXPECT_EQ(firstSaw.size(), 4u);
  EXPECT_EQ(handler.seen.back(), 100);
}

TEST(Events, AFailingSinkDisturbsNeitherTheClassNorLaterSinks) {
  LateBoundObject ticker = newTicker();
  com::Ref<com::ConnectionPoint> point = progressPoint(ticker);
  ASSERT_TRUE(point);
  // A standard exception, unrelated to the automation errors the frame uses for its own reports.
  auto throwing = frame::makeDispatchSink([](com::DispId, std::span<Variant>) {
    throw std::runtime_error("sink broke");
  });
  auto raising = frame::makeDispatchSink([](com::DispId, std::span<Variant> args) {
    args[0] = Text(u"not a number");  // cannot go back into Percent: the class keeps its value
    throw PlatformError::raise(PlatformError::kOverflow);
  });
  RecordingHandler handler;
  auto callback = frame::makeCallbackSink<TickerEvents>(tickerBinding(), handler);
  std::uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(throwing.get(), &cookie), com::kOk);
  ASSERT_EQ(point->Advise(raising.get(), &cookie), com::kOk);
  std::vector<Variant> args{std::int32_t{2}};
  // 50 + 100 = 150, the same sum as with no sinks, so neither failure changed Percent or stopped
  // Run.
  EXPECT_EQ(ticker.call("Run", args), Variant(std::int32_t{150}));
  // Connected last so that it comes after the sink that leaves unusable text in the shared
  // argument.
  ASSERT_EQ(point->Advise(callback.get(), &cookie), com::kOk);
  EXPECT_EQ(ticker.call("Run", args), Variant(std::int32_t{150}));
  EXPECT_TRUE(handler.seen.empty());  // the text left in Percent does not convert for it either
}

// A sink that offers neither Dispatch nor the event interface.
class DeafSink final : public com::Unknown {
 public:
  com::HResult QueryInterface(const com::Guid& iid, void** object) override {
    *object = nullptr;
    // The output pointer is already null at this point, so a refused request leaves no stale
    // pointer behind.
    if (iid != com::Unknown::kIid) return com::kNoInterface;
    *object = this;
    return com::kOk;
  }
  // Fixed counts, because the tests create this object on the stack and its lifetime does not
  // depend on references.
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
};

TEST(Events, RefusesSinksWithoutDispatchAndUnknownInterfaces) {
  LateBoundObject ticker = newTicker();
  com::Ref<com::ConnectionPoint> point = progressPoint(ticker);
  ASSERT_TRUE(point);
  DeafSink deaf;
  std::uint32_t cookie = 0;
  // The sink is refused when it connects, not when the first event is raised.
  EXPECT_EQ(point->Advise(&deaf, &cookie), com::kCannotConnect);
  com::Guid iid;
  ASSERT_EQ(point->GetConnectionInterface(&iid), com::kOk);
  EXPECT_EQ(iid, *kTickerIds.eventInterface);

  auto container = com::Ref<com::Dispatch>(&ticker.object()).query<com::ConnectionPointContainer>();
  com::Ref<com::ConnectionPoint> none;
  // The class's default interface is not an event interface, so it has no connection point.
  EXPECT_EQ(container->FindConnectionPoint(kTickerIds.defaultInterface, none.put()), com::kNoConnection);
  // A class without events offers no container.
  LateBoundObject codec(frame::createObject(*frame::findClass("Base64")), "varnok.Base64");
  EXPECT_FALSE(com::Ref<com::Dispatch>(&codec.object()).query<com::ConnectionPointContainer>());
}

// The wrong type is refused while the sink is being made, before any object or event is involved.
TEST(Events, ACallbackSinkNeedsTheDeclaredCallbackType) {
  struct Other {};
  Other other;
  EXPECT_THROW(frame::makeCallbackSink<Other>(tickerBinding(), other), std::logic_error);
}

// --- class table, class factory and unloading ---

TEST(ClassTable, FindsClassesByNameAndProgramIdentifierInAnyCase) {
  for (const char* name : {"Base64", "base64", "varnok.Base64", "VARNOK.BASE64"}) {
    const frame::ClassBinding* binding = frame::findClass(name);
    ASSERT_NE(binding, nullptr) << name;
    EXPECT_EQ(binding->progId(), "varnok.Base64");
  }
  // The prefix alone, the prefix without its dot and a shortened name must all miss, so a partial
  // match is not enough.
  EXPECT_EQ(frame::findClass("varnok."), nullptr);
  EXPECT_EQ(frame::findClass("varnokBase64"), nullptr);
  EXPECT_EQ(frame::findClass("Base6"), nullptr);
}

TEST(ClassTable, IdentifiersAreDistinct) {
  std::vector<com::Guid> seen{frame::ids::kTypeLibrary};
  for (const frame::ClassBinding* binding : frame::classTable()) {
    seen.push_back(binding->clsid);
    seen.push_back(binding->defaultInterface.iid);
    // Classes without events have no such interface and add two identifiers instead of three.
    if (binding->events) seen.push_back(binding->events->interface.iid);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Starting at i + 1 compares each pair once and avoids comparing an identifier with itself.
    for (std::size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
  }
}

TEST(ClassFactory, RefusesUnknownClassesInterfacesAndAggregation) {
  com::Ref<com::ClassFactory> factory;
  // The test class has a binding but is not in the class table, so no factory is available for it.
  EXPECT_EQ(DllGetClassObject(kTickerIds.clsid, com::ClassFactory::kIid, factory.putVoid()),
            com::kClassNotAvailable);
  const com::Guid& base64 = frame::findClass("Base64")->clsid;
  com::Ref<com::Dispatch> wrong;
  EXPECT_EQ(DllGetClassObject(base64, com::Dispatch::kIid, wrong.putVoid()), com::kNoInterface);
  ASSERT_EQ(DllGetClassObject(base64, com::ClassFactory::kIid, factory.putVoid()), com::kOk);
  com::Ref<com::Dispatch> object;
  DeafSink outer;
  // A non-null outer object is a request for aggregation, which the factory refuses.
  EXPECT_EQ(factory->CreateInstance(&outer, com::Dispatch::kIid, object.putVoid()), com::kNoAggregation);
  EXPECT_EQ(factory->CreateInstance(nullptr, com::ClassFactory::kIid, object.putVoid()), com::kNoInterface);
  // The default interface's identifier is accepted as well as the general dispatch one, and the
  // result is used through Dispatch.
  ASSERT_EQ(factory->CreateInstance(nullptr, frame::ids::kBase64.defaultInterface, object.putVoid()), com::kOk);
  LateBoundObject codec(object, "varnok.Base64");
  std::vector<Variant> args{Text(u"AB")};
  // Two bytes, 0x41 and 0x42, become three characters and one padding sign.
  EXPECT_EQ(codec.call("EncodeBase64String", args), Variant(Text(u"QUI=")));
}

TEST(ClassFactory, CanUnloadOnlyWithoutObjectsAndLocks) {
  // Requires a clean start: an object still held by an earlier test in this process would fail
  // here.
  ASSERT_EQ(DllCanUnloadNow(), com::kOk);
  com::Ref<com::ClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(frame::ids::kBase64.clsid, com::ClassFactory::kIid, factory.putVoid()), com::kOk);
  EXPECT_EQ(DllCanUnloadNow(), com::kFalse);  // the factory itself
  ASSERT_EQ(factory->LockServer(true), com::kOk);
  com::Ref<com::Dispatch> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, com::Dispatch::kIid, object.putVoid()), com::kOk);
  // Releasing the factory does not undo its lock.
  factory.reset();
  EXPECT_EQ(DllCanUnloadNow(), com::kFalse);  // the object and the lock

  com::Ref<com::TypeInfo> info;
  ASSERT_EQ(object->GetTypeInfo(0, info.put()), com::kOk);
  object.reset();
  EXPECT_EQ(DllCanUnloadNow(), com::kFalse);  // the lock and the type information
  info.reset();
  EXPECT_EQ(DllCanUnloadNow(), com::kFalse);  // the lock

  // The first factory is gone, so a new one is needed to unlock. This works because the lock
  // belongs to the library and not to one factory.
  ASSERT_EQ(DllGetClassObject(frame::ids::kBase64.clsid, com::ClassFactory::kIid, factory.putVoid()), com::kOk);
  ASSERT_EQ(factory->LockServer(false), com::kOk);
  factory.reset();
  EXPECT_EQ(DllCanUnloadNow(), com::kOk);
}

TEST(ClassFactory, AConnectionPointKeepsItsObjectAlive) {
  ASSERT_EQ(DllCanUnloadNow(), com::kOk);
  com::Ref<com::ConnectionPoint> point;
  {
    // The wrapper goes out of scope at the closing brace, which leaves the connection point as the
    // holder of the object.
    LateBoundObject ticker = newTicker();
    point = progressPoint(ticker);
  }
  EXPECT_EQ(DllCanUnloadNow(), com::kFalse);
  com::Ref<com::ConnectionPointContainer> container;
  // Goes back from the point to its container, which shows that the object behind it is still
  // usable.
  ASSERT_EQ(point->GetConnectionPointContainer(container.put()), com::kOk);
  point.reset();
  container.reset();
  EXPECT_EQ(DllCanUnloadNow(), com::kOk);
}

// --- the bound library classes, late-bound against early-bound ---

TEST(Base64Binding, AFailingMemberLeavesTheObjectUsable) {
  LateBoundObject codec(frame::createThroughFactory(*frame::findClass("varnok.Base64")), "varnok.Base64");
  // An absent array is distinct from one with no elements, and the member fails on it with a
  // subscript error.
  std::vector<Variant> absent{ByteArray::absent()};
  const AutomationError error = callError(codec, "EncodeBase64Byte", absent);
  EXPECT_EQ(error.number(), PlatformError::kSubscriptOutOfRange);
  EXPECT_EQ(error.source(), "varnok.Base64");
  std::vector<Variant> bytes{ByteArray{0x41, 0x42}};
  // The expected value comes from a direct call, so the test compares the two ways of calling and
  // not a fixed text.
  EXPECT_EQ(codec.call("encodebase64byte", bytes), Variant(Base64().EncodeBase64Byte(ByteArray{0x41, 0x42})));
  EXPECT_EQ(bytes[0], Variant(ByteArray{0x41, 0x42}));
}

TEST(DESBinding, AFailingCallLeavesTheObjectUsable) {
  LateBoundObject des(frame::createThroughFactory(*frame::findClass("des")), "varnok.DES");
  // "QUJD" is valid Base64 for three bytes, but they do not form a proper cipher, so the failure
  // comes from the class and not from argument conversion.
  std::vector<Variant> broken{Text(u"QUJD"), Text(u"other key")};
  const AutomationError error = callError(des, "decodeString", broken);
  EXPECT_EQ(error.number(), DES::kSizeDescriptorError);
  EXPECT_EQ(error.description(), "Incorrect size descriptor in DES decryption");
  EXPECT_EQ(error.source(), "varnok.DES");
  std::vector<Variant> args{Text(u"hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx"), Text(u"key")};
  // The same object must decode a good cipher straight after the failure.
  EXPECT_EQ(des.call("DECODESTRING", args), Variant(Text(u"hello")));
}

class DESRecorder final : public DESEvents {
 public:
  void Progress(std::int32_t& Percent) override { seen.push_back(Percent); }
  std::vector<std::int32_t> seen;
};

// A DES object made through its class factory, and its connection point for Progress.
struct DESWithEvents {
  // Declared before des because members are initialised in declaration order and des uses it.
  const frame::ClassBinding& binding = *frame::findClass("DES");
  LateBoundObject des{frame::createThroughFactory(binding), binding.progId()};
  com::Ref<com::ConnectionPoint> point;
  DESWithEvents() {
    auto container = com::Ref<com::Dispatch>(&des.object()).query<com::ConnectionPointContainer>();
    // If a step fails, point stays empty, and the tests assert it before use.
    if (container) container->FindConnectionPoint(*frame::ids::kDES.eventInterface, point.put());
  }
};

TEST(DESBinding, ProgressReachesDispatchAndCallbackSinksThatShareThePercent) {
  DESWithEvents made;
  ASSERT_TRUE(made.point);
  const frame::ClassBinding& binding = made.binding;
  LateBoundObject& des = made.des;
  com::Ref<com::ConnectionPoint>& point = made.point;

  bool forceHundred = false;
  std::vector<std::int32_t> dispatchSaw;
  auto dispatchSink = frame::makeDispatchSink([&](com::DispId id, std::span<Variant> args) {
    EXPECT_EQ(id, 1);
    dispatchSaw.push_back(Convert::toInt32(args[0]));
    if (forceHundred) args[0] = std::int32_t{100};
  });
  DESRecorder recorder;
  auto callbackSink = frame::makeCallbackSink<DESEvents>(binding, recorder);
  std::uint32_t cookie = 0;
  // Connected first, so the recorder sees Percent after this sink had its chance to change it.
  ASSERT_EQ(point->Advise(dispatchSink.get(), &cookie), com::kOk);
  ASSERT_EQ(point->Advise(callbackSink.get(), &cookie), com::kOk);

  std::vector<Variant> args{Text(std::u16string(100, u'x')), Text(u"key")};
  const Variant cipher = des.call("EncodeString", args);
  EXPECT_EQ(recorder.seen, dispatchSaw);
  // Guards the access to the second-to-last entry below and shows that progress is reported
  // between start and end.
  ASSERT_GE(recorder.seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(recorder.seen.begin(), recorder.seen.end()));
  EXPECT_EQ(recorder.seen.back(), 100);
  // 100 belongs to the closing event alone, which the second half of the test relies on.
  EXPECT_LT(recorder.seen[recorder.seen.size() - 2], 100);
  EXPECT_EQ(DES().decodeString(cipher.get<Text>(), u"key"), Text(std::u16string(100, u'x')));

  // A sink that leaves 100 in the last in-loop event makes the class skip its closing event:
  // the class, and the sinks after it, see the value it wrote.
  const std::size_t inLoopEvents = recorder.seen.size() - 1;
  forceHundred = true;
  // Cleared so that the second run is counted by itself.
  recorder.seen.clear();
  des.call("EncodeString", args);
  EXPECT_EQ(recorder.seen, std::vector<std::int32_t>(inLoopEvents, 100));
}

// A host's sink that calls the DES object back through dispatch from its Progress event: the call
// comes back as the object's refusal (an exception report with the platform's "call rejected"
// number), and the call that raised the event goes on to its right result.
TEST(DESBinding, ACallBackIntoTheObjectFromItsEventIsRefused) {
  DESWithEvents made;
  ASSERT_TRUE(made.point);
  LateBoundObject& des = made.des;
  com::Ref<com::ConnectionPoint>& point = made.point;
  std::vector<com::HResult> innerResults;
  std::vector<std::int32_t> innerErrors;
  bool calledBack = false;
  auto sink = frame::makeDispatchSink([&](com::DispId, std::span<Variant>) {
    if (calledBack) return;  // once: a call that ran would raise events of its own
    // Set before the inner call, so an event raised during that call would return at once.
    calledBack = true;
    const com::DispId encode = des.idOf("EncodeString");
    std::vector<Variant> args{Text(u"inner"), Text(u"other key")};
    Variant result;
    com::ExceptionInfo exception;
    std::uint32_t argError = 0;
    // Uses the raw interface because LateBoundObject would turn the refusal into an exception
    // inside the sink. Here the result code and the exception's number can be read directly.
    innerResults.push_back(des.object().Invoke(encode, com::kInvokeMethod, args, &result, &exception, &argError));
    innerErrors.push_back(exception.number);
  });
  std::uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(sink.get(), &cookie), com::kOk);
  const Text plain(std::u16string(100, u'x'));
  std::vector<Variant> args{plain, Text(u"key")};
  const Variant cipher = des.call("EncodeString", args);
  // Comparing whole lists also proves that the sink called back exactly once.
  EXPECT_EQ(innerResults, std::vector<com::HResult>{com::kException});
  EXPECT_EQ(innerErrors, std::vector<std::int32_t>{PlatformError::kCallRejected});
  EXPECT_EQ(DES().decodeString(cipher.get<Text>(), u"key"), plain);
  // Disconnects while the locals captured by the sink still exist. The object itself was declared
  // first, so it is destroyed after them.
  point->Unadvise(cookie);
}

}  // namespace
}  // namespace varnok
