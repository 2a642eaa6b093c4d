// HTTP/2 as a strict peer sees it: for each malformed (or merely unusual) sequence of frames a
// client can send after the connection preface, the one answer the protocol allows. A
// connection error is a GOAWAY with its code and the end of the connection; a stream error is
// an RST_STREAM on that stream while the connection goes on (a malformed request is a stream
// error, never an HTTP 400); what the protocol tells a server to ignore is answered normally.
// Where a stream error is due, a server may always end the whole connection instead; the
// tables hold the one this server chooses (libnghttp2 ends the connection for a fault in the
// framing of a stream, and resets the stream for a fault in its request).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/integration/appweb/EngineFixture.h"
#include "tests/integration/appweb/RawHttp2Client.h"
#include "tests/integration/appweb/TestClient.h"

namespace appweb::testing {
namespace {

using Raw = RawHttp2Client;
using Fields = Raw::Fields;

// The values are the protocol's own type octets and go on the wire as they stand, so they cannot
// be renumbered. The enum is unscoped so that they convert to the uint8_t that Frame takes.
enum FrameType : uint8_t {
  kData = 0,
  kHeaders = 1,
  kPriority = 2,
  kRstStream = 3,
  kSettings = 4,
  kPushPromise = 5,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
  kContinuation = 9,
};
// A bit's meaning depends on the frame type: 0x1 is END_STREAM on DATA and HEADERS but ACK on
// SETTINGS and PING. Code that tests a flag has to look at the type as well, as Run does.
constexpr uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8,
                  kPriorityFlag = 0x20;
// A request that is complete in one frame: the header block ends here and no body follows (0x1 |
// 0x4 = 0x5).
constexpr uint8_t kWhole = kEndStream | kEndHeaders;
constexpr uint32_t kCancel = 8;

// Indexed by the error code, so the order is the protocol's numbering: entry 3 is
// FLOW_CONTROL_ERROR and entry 8 is CANCEL. An entry put in the middle would shift the names
// behind it, and the expected strings would no longer match.
const char* const kErrorNames[] = {"NO_ERROR",
                                   "PROTOCOL_ERROR",
                                   "INTERNAL_ERROR",
                                   "FLOW_CONTROL_ERROR",
                                   "SETTINGS_TIMEOUT",
                                   "STREAM_CLOSED",
                                   "FRAME_SIZE_ERROR",
                                   "REFUSED_STREAM",
                                   "CANCEL",
                                   "COMPRESSION_ERROR",
                                   "CONNECT_ERROR",
                                   "ENHANCE_YOUR_CALM",
                                   "INADEQUATE_SECURITY",
                                   "HTTP_1_1_REQUIRED"};

// A code past the table, 14 or more, comes out as a number, so an unexpected one still shows in
// the failure message instead of reading beyond the array.
std::string ErrorName(uint32_t code) {
  return code < std::size(kErrorNames) ? kErrorNames[code] : "error " + std::to_string(code);
}

// Frame and header block builders -------------------------------------------------------------

std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload = "") {
  // Type, flags, stream and payload are taken as given, with no check that they fit together. The
  // malformed cases depend on that.
  return Raw::Make(type, flags, stream, payload);
}

// Built from a range, so zero bytes survive. A plain string literal would end at the first one,
// and Bytes({0, 10}) would come out empty.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Fields are encoded in the order given and repeats are kept; the cases about field order and
// duplicates rely on both.
std::string Block(const Fields& fields) {
  std::string block;
  for (const auto& [name, value] : fields) block += Raw::Literal(name, value);
  return block;
}

// A field whose value is Huffman-coded as `code` (the bytes after the length).
std::string HuffmanField(const std::string& name, const std::string& code) {
  // The leading 0 opens a literal field with a new name that is not added to the dynamic table,
  // and 0x80 marks the value as Huffman-coded. The length counts coded bytes, not decoded
  // characters: "x-h" with "\x1f" becomes 00 03 'x' '-' 'h' 81 1f, where 1f is 'a' (00011) and
  // three one bits of padding.
  return Bytes({0}) + Raw::Integer(static_cast<uint32_t>(name.size()), 7) + name +
         Raw::Integer(static_cast<uint32_t>(code.size()), 7, 0x80) + code;
}

// The valid request that the cases start from. Its path is the file that SetUp writes, so an
// accepted variant is answered with 200. It holds pseudo-headers and nothing else, so regular
// fields can be appended behind it without breaking the order the protocol asks for.
const Fields kGet = {
    {":method", "GET"}, {":scheme", "http"}, {":authority", "h"}, {":path", "/a.txt"}};

// Appends and does not replace: a name that is already there is sent twice, which is how the "a
// second :method" case is made. To change a value, remove the field with Without first. The list
// is taken by value, so kGet stays as it is.
Fields With(Fields fields, const Fields& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

// Removes every field of that name. When With puts a new value back, the field moves to the end,
// which is still valid as long as no regular field stands before it.
Fields Without(Fields fields, const std::string& name) {
  std::erase_if(fields, [&](const auto& field) { return field.first == name; });
  return fields;
}

// Takes the block as bytes rather than fields, so a case can pass a fragment of a block, or put a
// pad length or a priority part in front of it.
std::string Headers(uint32_t stream, const std::string& block, uint8_t flags = kWhole) {
  return Frame(kHeaders, flags, stream, block);
}

// By default the request also ends the stream. Cases that go on with DATA, trailers, a reset or a
// window update pass kEndHeaders alone, which leaves the client's side open.
std::string Request(const Fields& fields, uint32_t stream = 1, uint8_t flags = kWhole) {
  return Headers(stream, Block(fields), flags);
}

std::string Get(uint32_t stream = 1) {
  return Request(kGet, stream);
}

// Ends the stream unless told otherwise; pass 0 as flags when more DATA is to follow.
std::string Data(uint32_t stream, const std::string& body, uint8_t flags = kEndStream) {
  return Frame(kData, flags, stream, body);
}

// Each entry takes six bytes: the id in two, high byte first, then the value in four.
// {kEnablePush, 2} becomes 00 02 00 00 00 02. Values are not checked, so out-of-range ones can be
// sent, and an empty list gives a valid frame with no payload.
std::string Settings(std::initializer_list<std::pair<uint16_t, uint32_t>> values) {
  std::string payload;
  for (auto [id, value] : values) {
    payload += static_cast<char>(id >> 8);
    payload += static_cast<char>(id);
    payload += Raw::Word(value);
  }
  return Frame(kSettings, 0, 0, payload);
}

// Stream 0 means the window of the connection. The increment is added to the window and does not
// set it, so whether a case overflows depends on what the window held before.
std::string WindowUpdate(uint32_t stream, uint32_t increment) {
  return Frame(kWindowUpdate, 0, stream, Raw::Word(increment));
}

std::string Reset(uint32_t stream, uint32_t code) {
  return Frame(kRstStream, 0, stream, Raw::Word(code));
}

// A PRIORITY frame's payload (also the priority part of HEADERS): a dependency and a weight.
std::string Dependency(uint32_t stream) {
  // Five bytes: four for the stream depended on, whose top bit would be the exclusive flag, and
  // one for the weight. The weight byte holds one less than the weight, so 0x10 means 17.
  return Raw::Word(stream) + '\x10';
}

// The client's preface and its (empty) SETTINGS.
std::string Open() {
  // SETTINGS has to be the client's first frame. A case that breaks this rule starts from kPreface
  // itself instead of calling Open.
  return std::string(Raw::kPreface) + Settings({});
}

// The cases --------------------------------------------------------------------------------

// `expected` lists what the server said, in order: "answer <stream> <status>",
// "reset <stream> <code>", "ping ack <payload>", "goaway <code>" (after which the connection
// must close). `later`,
// if any, goes once the server is done with stream 1, which is then closed at both ends.
struct Case {
  const char* name;
  std::string bytes;
  std::string expected;
  // Leave it out when a case fits in one write. When it is set, Run also holds back its own last
  // request until these bytes have gone.
  std::string later = {};
};

constexpr uint16_t kHeaderTableSize = 1, kEnablePush = 2, kInitialWindowSize = 4, kMaxFrameSize = 5;

// The expected text covers all that Run notes, so "answer 1 200" in a row with extra frames also
// shows that the server said nothing about them. Some faults are tried at two moments: HEADERS
// right behind a complete request meet a stream that the client alone has closed, and the row
// expects no answer before the GOAWAY. The row that sends them through `later` waits for the
// answer first, so both appear.
std::vector<Case> PrefaceAndFrameCases() {
  // Kept as bytes so that rows can cut, prefix or pad it. The row that overstates the padding
  // stores split.size() + 1 in a single byte, so the block of kGet has to stay below 255 bytes.
  const std::string split = Block(kGet);
  // The cut ignores field borders, since a header block is one run of bytes that frames may divide
  // anywhere. Both parts together give the block again. It must hold at least 10 bytes, or the
  // second substr would throw.
  const std::string head = split.substr(0, 10), tail = split.substr(10);
  // Numbers in the rows are chosen to break one rule at a time. Flags 0xfe leave bit 0x1 clear, so
  // that PING is no ACK, and 0xd2 avoids 0x1, 0x4, 0x8 and 0x20, the flags HEADERS define. Stream
  // 0x80000001 is stream 1 once the reserved bit is dropped. DATA of 16384 bytes just fits the
  // default frame size and 16385 does not. A pad length of 5 before the four bytes "abcd" runs
  // past the frame, while 2 before "abpa" leaves "ab" as data.
  return {
      {"a request after the preface", Open() + Get(), "answer 1 200"},
      {"a first frame other than SETTINGS",
       std::string(Raw::kPreface) + Frame(kPing, 0, 0, "12345678") + Settings({}) + Get(),
       "goaway PROTOCOL_ERROR"},
      {"frames of unknown types, anywhere but inside a header block",
       Open() + Frame(0x20, 0, 0, "x") + Frame(0xfa, 0xff, 1, "yz") + Get(), "answer 1 200"},
      {"unknown flags",
       Open() + Frame(kPing, 0xfe, 0, "12345678") + Request(kGet, 1, kWhole | 0xd2),
       "ping ack 12345678, answer 1 200"},
      {"a PING ACK from the client", Open() + Frame(kPing, kAck, 0, "12345678") + Get(),
       "answer 1 200"},
      {"the reserved bit of a stream id", Open() + Frame(kHeaders, kWhole, 0x80000001, split),
       "answer 1 200"},
      {"DATA of SETTINGS_MAX_FRAME_SIZE",
       Open() + Request(kGet, 1, kEndHeaders) + Data(1, std::string(16384, 'x')), "answer 1 200"},
      {"DATA over SETTINGS_MAX_FRAME_SIZE",
       Open() + Request(kGet, 1, kEndHeaders) + Data(1, std::string(16385, 'x')),
       "goaway FRAME_SIZE_ERROR"},
      {"HEADERS over SETTINGS_MAX_FRAME_SIZE",
       Open() + Request(With(kGet, {{"x-big", std::string(16384, 'x')}})),
       "goaway FRAME_SIZE_ERROR"},
      // Stream states.
      {"DATA on an idle stream", Open() + Data(1, "x"), "goaway PROTOCOL_ERROR"},
      {"RST_STREAM on an idle stream", Open() + Reset(1, kCancel), "goaway PROTOCOL_ERROR"},
      {"WINDOW_UPDATE on an idle stream", Open() + WindowUpdate(1, 1), "goaway PROTOCOL_ERROR"},
      {"CONTINUATION on an idle stream", Open() + Frame(kContinuation, kEndHeaders, 1, split),
       "goaway PROTOCOL_ERROR"},
      {"PRIORITY on an idle stream", Open() + Frame(kPriority, 0, 3, Dependency(0)) + Get(),
       "answer 1 200"},
      {"DATA after END_STREAM", Open() + Get() + Data(1, "x"), "goaway STREAM_CLOSED"},
      {"HEADERS after END_STREAM", Open() + Get() + Get(), "goaway STREAM_CLOSED"},
      {"WINDOW_UPDATE after END_STREAM", Open() + Get() + WindowUpdate(1, 1), "answer 1 200"},
      {"DATA after the client's RST_STREAM",
       Open() + Request(kGet, 1, kEndHeaders) + Reset(1, kCancel) + Data(1, "x"),
       "goaway STREAM_CLOSED"},
      {"HEADERS after the client's RST_STREAM",
       Open() + Request(kGet, 1, kEndHeaders) + Reset(1, kCancel) + Request({{"x-t", "1"}}),
       "goaway STREAM_CLOSED"},
      {"HEADERS on a stream closed at both ends", Open() + Get(),
       "answer 1 200, goaway STREAM_CLOSED", Request({{"x-t", "1"}})},
      {"late trailers on a stream the server reset, once the reset is out",
       Open() + Request(kGet, 1, kEndHeaders) + WindowUpdate(1, 0x7fffffff),
       "reset 1 FLOW_CONTROL_ERROR", Request({{"x-t", "1"}})},
      {"PRIORITY after the client's RST_STREAM",
       Open() + Request(kGet, 1, kEndHeaders) + Reset(1, kCancel) +
           Frame(kPriority, 0, 1, Dependency(0)) + Get(3),
       "answer 3 200"},
      {"an even stream id", Open() + Get(2), "goaway PROTOCOL_ERROR"},
      {"a stream id skipped before", Open() + Get(5) + Get(3),
       "answer 5 200, goaway PROTOCOL_ERROR"},
      {"late trailers on a stream the server reset",
       Open() + Request(kGet, 1, kEndHeaders) + WindowUpdate(1, 0x7fffffff) +
           Request({{"x-t", "1"}}),
       "reset 1 FLOW_CONTROL_ERROR"},
      {"stream ids that rise with gaps", Open() + Get(1) + Get(7), "answer 1 200, answer 7 200"},
      {"HEADERS that depend on their own stream",
       Open() + Headers(1, Dependency(1) + split, kWhole | kPriorityFlag), "goaway PROTOCOL_ERROR"},
      {"PRIORITY that depends on its own stream",
       Open() + Frame(kPriority, 0, 1, Dependency(1)) + Get(3), "goaway PROTOCOL_ERROR"},
      // Frames on the wrong stream, and of the wrong length.
      {"DATA on stream 0", Open() + Data(0, "x"), "goaway PROTOCOL_ERROR"},
      {"HEADERS on stream 0", Open() + Get(0), "goaway PROTOCOL_ERROR"},
      {"PRIORITY on stream 0", Open() + Frame(kPriority, 0, 0, Dependency(1)),
       "goaway PROTOCOL_ERROR"},
      {"RST_STREAM on stream 0", Open() + Reset(0, kCancel), "goaway PROTOCOL_ERROR"},
      {"CONTINUATION on stream 0",
       Open() + Headers(1, head, kEndStream) + Frame(kContinuation, kEndHeaders, 0, tail),
       "goaway PROTOCOL_ERROR"},
      {"SETTINGS on a stream", Open() + Frame(kSettings, 0, 1), "goaway PROTOCOL_ERROR"},
      {"PING on a stream", Open() + Frame(kPing, 0, 1, "12345678"), "goaway PROTOCOL_ERROR"},
      {"PUSH_PROMISE from a client",
       Open() + Get() + Frame(kPushPromise, kEndHeaders, 1, Raw::Word(2) + split),
       "goaway PROTOCOL_ERROR"},
      {"GOAWAY on a stream", Open() + Frame(kGoaway, 0, 1, Raw::Word(0) + Raw::Word(0)),
       "goaway PROTOCOL_ERROR"},
      {"PRIORITY of 4 bytes", Open() + Frame(kPriority, 0, 1, "1234") + Get(3),
       "goaway FRAME_SIZE_ERROR"},
      {"RST_STREAM of 3 bytes",
       Open() + Request(kGet, 1, kEndHeaders) + Frame(kRstStream, 0, 1, "123"),
       "goaway FRAME_SIZE_ERROR"},
      {"PING of 7 bytes", Open() + Frame(kPing, 0, 0, "1234567"), "goaway FRAME_SIZE_ERROR"},
      {"WINDOW_UPDATE of 3 bytes", Open() + Frame(kWindowUpdate, 0, 0, "123"),
       "goaway FRAME_SIZE_ERROR"},
      {"SETTINGS of 3 bytes", Open() + Frame(kSettings, 0, 0, "123"), "goaway FRAME_SIZE_ERROR"},
      {"SETTINGS ACK with a payload", Open() + Frame(kSettings, kAck, 0, "123456"),
       "goaway FRAME_SIZE_ERROR"},
      // Padding.
      {"DATA padded past its end",
       Open() + Request(kGet, 1, kEndHeaders) +
           Frame(kData, kEndStream | kPadded, 1, Bytes({5}) + "abcd"),
       "goaway PROTOCOL_ERROR"},
      {"HEADERS padded past their end",
       Open() + Headers(1, std::string(1, static_cast<char>(split.size() + 1)) + split,
                        kWhole | kPadded),
       "goaway PROTOCOL_ERROR"},
      {"padded DATA and HEADERS",
       Open() + Headers(1, Bytes({3}) + split + "pad", kEndHeaders | kPadded) +
           Frame(kData, kEndStream | kPadded, 1, Bytes({2}) + "ab" + "pa"),
       "answer 1 200"},
  };
}

// Both kinds of window start at 65535 bytes, so an increment of 0x7fffffff overflows either: on
// the connection that ends everything, on a stream it costs the stream. The last row first adds
// 0x7fffffff - 65535, which brings the stream's window to exactly 2^31-1 and is allowed. Raising
// INITIAL_WINDOW_SIZE from 65535 to 65536 then adds 1 to every open stream's window, and that is
// one too many.
std::vector<Case> SettingsAndWindowCases() {
  // The refused values lie just outside the range: 16383 is one below 2^14, and 1 << 24 is one
  // above the largest frame size, which the row of accepted bounds uses. An unknown setting id
  // must be ignored, so 0xf00d there changes nothing. Rows about a stream's window open stream 1
  // without END_STREAM, so that it is still open when the update arrives.
  return {
      {"ENABLE_PUSH 2", Open() + Settings({{kEnablePush, 2}}), "goaway PROTOCOL_ERROR"},
      {"INITIAL_WINDOW_SIZE past 2^31-1", Open() + Settings({{kInitialWindowSize, 0x80000000}}),
       "goaway FLOW_CONTROL_ERROR"},
      {"MAX_FRAME_SIZE below 2^14", Open() + Settings({{kMaxFrameSize, 16383}}),
       "goaway PROTOCOL_ERROR"},
      {"MAX_FRAME_SIZE past 2^24-1", Open() + Settings({{kMaxFrameSize, 1 << 24}}),
       "goaway PROTOCOL_ERROR"},
      {"every known setting at its bounds, and an unknown one",
       Open() +
           Settings({{kHeaderTableSize, 0},
                     {kEnablePush, 0},
                     {3, 0},
                     {kInitialWindowSize, 0x7fffffff},
                     {kMaxFrameSize, (1 << 24) - 1},
                     {6, 0xffffffff},
                     {0xf00d, 7}}) +
           Get(),
       "answer 1 200"},
      {"WINDOW_UPDATE of 0 on the connection", Open() + WindowUpdate(0, 0),
       "goaway PROTOCOL_ERROR"},
      {"WINDOW_UPDATE of 0 on a stream",
       Open() + Request(kGet, 1, kEndHeaders) + WindowUpdate(1, 0), "goaway PROTOCOL_ERROR"},
      {"a connection window past 2^31-1", Open() + WindowUpdate(0, 0x7fffffff),
       "goaway FLOW_CONTROL_ERROR"},
      {"a stream window past 2^31-1",
       Open() + Request(kGet, 1, kEndHeaders) + WindowUpdate(1, 0x7fffffff),
       "reset 1 FLOW_CONTROL_ERROR"},
      {"INITIAL_WINDOW_SIZE that takes an open stream's window past 2^31-1",
       Open() + Request(kGet, 1, kEndHeaders) + WindowUpdate(1, 0x7fffffff - 65535) +
           Settings({{kInitialWindowSize, 65536}}),
       "reset 1 FLOW_CONTROL_ERROR, goaway FLOW_CONTROL_ERROR"},
  };
}

// After HEADERS without END_HEADERS, the next frame must be CONTINUATION on the same stream, until
// one carries END_HEADERS. Anything in between ends the connection, even a frame of unknown type,
// which is ignored elsewhere. The compression state belongs to the connection and not to a stream,
// so a block that cannot be decoded also gives a GOAWAY and not a reset.
std::vector<Case> HeaderBlockCases() {
  const std::string split = Block(kGet);
  // Three parts, so that one CONTINUATION can go without END_HEADERS between two other frames. The
  // first row sends all three. Rows that leave out the middle expect the connection to end over
  // the order of frames, so their blocks need not be complete. The block must hold at least 20
  // bytes for the last substr.
  const std::string head = split.substr(0, 10), middle = split.substr(10, 10),
                    tail = split.substr(20);
  // The static table has 61 entries, so index 62, sent as 0xbe (0x80 | 62), is the newest entry of
  // the dynamic table. On a fresh connection that table is empty and the index is an error. In the
  // two-request row, 0x40 on stream 1 stores "x-a: b" there, and 0xbe on stream 3 finds it. The
  // table may grow to 4096 bytes by default, so an update to 4096 passes and 4097 fails. In the
  // row with a string too long, the length says 10 and three bytes follow.
  return {
      {"a block over several CONTINUATION frames",
       Open() + Headers(1, head, kEndStream) + Frame(kContinuation, 0, 1, middle) +
           Frame(kContinuation, kEndHeaders, 1, tail),
       "answer 1 200"},
      {"CONTINUATION after a complete block",
       Open() + Request(kGet, 1, kEndHeaders) + Frame(kContinuation, kEndHeaders, 1, split),
       "goaway PROTOCOL_ERROR"},
      {"CONTINUATION after DATA",
       Open() + Request(kGet, 1, kEndHeaders) + Data(1, "x", 0) +
           Frame(kContinuation, kEndHeaders, 1, split),
       "goaway PROTOCOL_ERROR"},
      {"CONTINUATION on another stream",
       Open() + Headers(1, head, kEndStream) + Frame(kContinuation, kEndHeaders, 3, tail),
       "goaway PROTOCOL_ERROR"},
      {"DATA inside a header block", Open() + Headers(1, head, 0) + Data(1, "x"),
       "goaway PROTOCOL_ERROR"},
      {"HEADERS of another stream inside a header block",
       Open() + Headers(1, head, kEndStream) + Get(3) + Frame(kContinuation, kEndHeaders, 1, tail),
       "goaway PROTOCOL_ERROR"},
      {"PRIORITY inside a header block",
       Open() + Headers(1, head, kEndStream) + Frame(kPriority, 0, 1, Dependency(0)) +
           Frame(kContinuation, kEndHeaders, 1, tail),
       "goaway PROTOCOL_ERROR"},
      {"an unknown frame inside a header block",
       Open() + Headers(1, head, kEndStream) + Frame(0x20, 0, 1, "x") +
           Frame(kContinuation, kEndHeaders, 1, tail),
       "goaway PROTOCOL_ERROR"},
      // HPACK.
      {"index 0", Open() + Headers(1, Bytes({0x80}) + split), "goaway COMPRESSION_ERROR"},
      {"an index past both tables", Open() + Headers(1, Bytes({0xbe}) + split),
       "goaway COMPRESSION_ERROR"},
      {"a name index past both tables",
       Open() + Headers(1, split + Raw::Integer(62, 4) + Raw::Integer(1, 7) + "v"),
       "goaway COMPRESSION_ERROR"},
      {"an index of more than 32 bits",
       Open() + Headers(1, Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}) + split),
       "goaway COMPRESSION_ERROR"},
      {"a string longer than its block", Open() + Headers(1, split + Bytes({0, 10}) + "abc"),
       "goaway COMPRESSION_ERROR"},
      {"an entry of the dynamic table used by the next block",
       Open() + Headers(1, split + Bytes({0x40, 3}) + "x-a" + Bytes({1}) + "b") +
           Headers(3, split + Bytes({0xbe})),
       "answer 1 200, answer 3 200"},
      {"table size updates within the setting, at the block's start",
       Open() + Headers(1, Raw::Integer(0, 5, 0x20) + Raw::Integer(4096, 5, 0x20) + split),
       "answer 1 200"},
      {"a table size update above the setting",
       Open() + Headers(1, Raw::Integer(4097, 5, 0x20) + split), "goaway COMPRESSION_ERROR"},
      {"a table size update after a field",
       Open() + Headers(1, Raw::Literal(":method", "GET") + Raw::Integer(0, 5, 0x20) +
                               Block(Without(kGet, ":method"))),
       "goaway COMPRESSION_ERROR"},
      // 'a' is the five bits 00011; the padding after the last symbol must be at most seven
      // bits, all ones, and the 30 ones of EOS never appear.
      {"a Huffman value", Open() + Headers(1, split + HuffmanField("x-h", "\x1f")), "answer 1 200"},
      {"Huffman padding of more than seven bits",
       Open() + Headers(1, split + HuffmanField("x-h", "\x1f\xff")), "goaway COMPRESSION_ERROR"},
      {"Huffman padding of zeros", Open() + Headers(1, split + HuffmanField("x-h", "\x18")),
       "goaway COMPRESSION_ERROR"},
      {"the Huffman EOS symbol",
       Open() + Headers(1, split + HuffmanField("x-h", "\xff\xff\xff\xff")),
       "goaway COMPRESSION_ERROR"},
  };
}

std::vector<Case> FieldCases() {
  // A malformed request costs its stream and not the connection. As Run then waits for the answer
  // to one more request, rows with this text also check that the connection still works after the
  // reset.
  const std::string malformed = "reset 1 PROTOCOL_ERROR";
  // The method stays GET; what counts is the content-length field and a stream left open for the
  // DATA that follows. The length is text, so that "1x" can be sent too.
  auto post = [](const std::string& length) {
    return Request(With(kGet, {{"content-length", length}}), 1, kEndHeaders);
  };
  // Where a field is to be wrong in value or place, it is first removed with Without; otherwise
  // the request would also be refused as a duplicate, and the row would prove nothing about its
  // own rule. For the same reason the two Content-Length fields agree with each other and with the
  // one-byte body. The NUL row gives std::string a length of 2, since the literal would otherwise
  // end at the NUL. Trailers are a second HEADERS on stream 1, and the default flags give them
  // their END_STREAM.
  return {
      {"an upper-case field name", Open() + Request(With(kGet, {{"X-Upper", "1"}})), malformed},
      {"a field name with a space", Open() + Request(With(kGet, {{"x y", "1"}})), malformed},
      {"a field name with a colon inside", Open() + Request(With(kGet, {{"x:y", "1"}})), malformed},
      {"an empty field name", Open() + Request(With(kGet, {{"", "1"}})), malformed},
      {"a field value with a line feed", Open() + Request(With(kGet, {{"x-a", "1\n2"}})),
       malformed},
      {"a field value with a carriage return", Open() + Request(With(kGet, {{"x-a", "1\r"}})),
       malformed},
      {"a field value with a NUL", Open() + Request(With(kGet, {{"x-a", std::string("1\0", 2)}})),
       malformed},
      {"an unknown pseudo-header", Open() + Request(With(kGet, {{":foo", "1"}})), malformed},
      {"a response pseudo-header", Open() + Request(With(kGet, {{":status", "200"}})), malformed},
      {"a pseudo-header after a regular field",
       Open() + Request(With(Without(kGet, ":path"), {{"x-a", "1"}, {":path", "/a.txt"}})),
       malformed},
      {"a second :method", Open() + Request(With(kGet, {{":method", "GET"}})), malformed},
      {"a second :path", Open() + Request(With(kGet, {{":path", "/a.txt"}})), malformed},
      {"a second :scheme", Open() + Request(With(kGet, {{":scheme", "http"}})), malformed},
      {"no :method", Open() + Request(Without(kGet, ":method")), malformed},
      {"no :scheme", Open() + Request(Without(kGet, ":scheme")), malformed},
      {"no :path", Open() + Request(Without(kGet, ":path")), malformed},
      {"an empty :path", Open() + Request(With(Without(kGet, ":path"), {{":path", ""}})),
       malformed},
      {"a :path without its leading slash",
       Open() + Request(With(Without(kGet, ":path"), {{":path", "a.txt"}})), malformed},
      {"a :path of * for GET", Open() + Request(With(Without(kGet, ":path"), {{":path", "*"}})),
       malformed},
      {"OPTIONS *",
       Open() +
           Request(
               {{":method", "OPTIONS"}, {":scheme", "http"}, {":authority", "h"}, {":path", "*"}}),
       "answer 1 200"},
      {"CONNECT with :scheme and :path",
       Open() + Request(With(Without(kGet, ":method"), {{":method", "CONNECT"}})), malformed},
      {"a field value with a leading space", Open() + Request(With(kGet, {{"x-a", " 1"}})),
       malformed},
      {"a field value with a trailing tab", Open() + Request(With(kGet, {{"x-a", "1\t"}})),
       malformed},
      {"a :method that is not a token",
       Open() + Request(With(Without(kGet, ":method"), {{":method", "G T"}})), malformed},
      {"a :path with a space", Open() + Request(With(Without(kGet, ":path"), {{":path", "/a b"}})),
       malformed},
      {"a :path with a fragment",
       Open() + Request(With(Without(kGet, ":path"), {{":path", "/a.txt#x"}})), malformed},
      {"an :authority with userinfo",
       Open() + Request(With(Without(kGet, ":authority"), {{":authority", "u@h"}})), malformed},
      {"an empty :authority",
       Open() + Request(With(Without(kGet, ":authority"), {{":authority", ""}})), malformed},
      {"neither :authority nor Host", Open() + Request(Without(kGet, ":authority")), malformed},
      {"Connection", Open() + Request(With(kGet, {{"connection", "keep-alive"}})), malformed},
      {"Keep-Alive", Open() + Request(With(kGet, {{"keep-alive", "5"}})), malformed},
      {"Proxy-Connection", Open() + Request(With(kGet, {{"proxy-connection", "x"}})), malformed},
      {"Transfer-Encoding", Open() + Request(With(kGet, {{"transfer-encoding", "chunked"}})),
       malformed},
      {"Upgrade", Open() + Request(With(kGet, {{"upgrade", "h2c"}})), malformed},
      {"TE other than trailers", Open() + Request(With(kGet, {{"te", "gzip"}})), malformed},
      {"TE that lists more than trailers",
       Open() + Request(With(kGet, {{"te", "trailers, deflate"}})), malformed},
      {"TE: trailers", Open() + Request(With(kGet, {{"te", "trailers"}})), "answer 1 200"},
      {":authority and Host that disagree", Open() + Request(With(kGet, {{"host", "other"}})),
       malformed},
      {"two Host fields that disagree",
       Open() + Request(With(Without(kGet, ":authority"), {{"host", "h"}, {"host", "other"}})),
       malformed},
      {":authority and Host that agree", Open() + Request(With(kGet, {{"host", "h"}})),
       "answer 1 200"},
      {"Host without :authority",
       Open() + Request(With(Without(kGet, ":authority"), {{"host", "h"}})), "answer 1 200"},
      {"a body longer than its Content-Length", Open() + post("1") + Data(1, "ab"), malformed},
      {"a body shorter than its Content-Length", Open() + post("3") + Data(1, "ab"), malformed},
      {"a body in two frames that matches its Content-Length",
       Open() + post("3") + Data(1, "ab", 0) + Data(1, "c"), "answer 1 200"},
      {"two Content-Length fields",
       Open() +
           Request(With(kGet, {{"content-length", "1"}, {"content-length", "1"}}), 1, kEndHeaders) +
           Data(1, "a"),
       malformed},
      {"a Content-Length that is not a number", Open() + post("1x") + Data(1, "a"), malformed},
      {"trailers", Open() + Request(kGet, 1, kEndHeaders) + Request({{"x-t", "1"}}),
       "answer 1 200"},
      {"trailers with a pseudo-header",
       Open() + Request(kGet, 1, kEndHeaders) + Request({{":path", "/"}}), malformed},
      {"trailers without END_STREAM",
       Open() + Request(kGet, 1, kEndHeaders) + Request({{"x-t", "1"}}, 1, kEndHeaders), malformed},
  };
}

// Running a case ---------------------------------------------------------------------------

class Http2ConformanceTest : public EngineFixture {
 protected:
  // The base SetUp has to run first, because docs_ and WriteFile depend on the folder it prepares.
  // Port 0 lets the system choose a free port, and Port reads back which one it was. gtest calls
  // this for each test, so the cases of one test share a server.
  void SetUp() override {
    EngineFixture::SetUp();
    WriteFile("docs/a.txt", "conform");
    port_ = Port(StartServer("Listen 127.0.0.1:0\nDocuments \"" + docs_ + "\"\n"));
  }

  // Sends `bytes` on a new connection and says what the server did, in the form of
  // Case::expected. A last request, on the highest stream id, marks the end of what the server
  // had to say when the connection lives on: the server sends stream resets before answers,
  // and answers in the order their requests came.
  std::string Run(const Case& c) {
    // The largest id that 31 bits can hold. Ids opened by a client must be odd and rise, so it is
    // valid after whatever stream a case has used, and no stream can be opened after it.
    constexpr uint32_t kMarker = 0x7fffffff;
    // Each case gets its own connection, so stream ids, windows and compression tables start
    // afresh and a GOAWAY in one case cannot reach the next.
    Raw client(port_);
    if (!client.connected()) return "not connected";
    bool laterSent = c.later.empty();
    // Without a later part, the marker request goes out in the same write. If the case is one that
    // ends the connection, the marker simply gets no answer and the loop ends another way.
    client.Send(c.bytes + (laterSent ? Get(kMarker) : ""));
    std::string said;
    // Joins events with ", ", the separator used in Case::expected. The two strings are compared
    // whole, so an extra event fails a case just as a missing one does.
    auto note = [&](const std::string& event) { said += (said.empty() ? "" : ", ") + event; };
    bool settingsAcked = false, goaway = false, first = true;
    // Runs until Next has no further frame to give, or returns from inside once the marker is
    // answered. The step clears `first` after each frame.
    for (Raw::Frame frame; client.Next(frame); first = false) {
      // The server's side of the preface is a SETTINGS frame that is not an ACK. The note matches
      // no expected text, so any case fails if something else comes first.
      if (first && (frame.type != kSettings || (frame.flags & kAck) != 0)) {
        note("a first frame other than SETTINGS");
      }
      // The server is done with stream 1 when it resets it or sets END_STREAM, on DATA or, for an
      // answer without a body, on HEADERS. The type is tested along with the flag because bit 0x1
      // means something else on other frames.
      const bool endsStream1 =
          frame.stream == 1 &&
          (frame.type == kRstStream ||
           ((frame.type == kData || frame.type == kHeaders) && (frame.flags & kEndStream) != 0));
      // Sent at this point and no earlier: before it, stream 1 would still be open on the server's
      // side and the case would test another state. The frame that triggers it is still noted
      // below, so a reset shows up in the result.
      if (!laterSent && endsStream1) {
        client.Send(c.later + Get(kMarker));
        laterSent = true;
      }
      if (frame.type == kSettings && (frame.flags & kAck) != 0) settingsAcked = true;
      if (frame.type == kHeaders) {
        Fields fields;
        // An empty list is refused here because the status is read from fields.front() further
        // down.
        if (!client.Decode(frame, fields) || fields.empty()) return said + " undecodable HEADERS";
        // The marker's answer is left out of the text, and it ends the case. By now the server
        // must have acknowledged the client's SETTINGS. This is checked here and not after the
        // loop, so cases that end in a GOAWAY do not require the ACK.
        if (frame.stream == kMarker) {
          if (!settingsAcked) note("no SETTINGS ACK");
          return said;
        }
        // :status is the one pseudo-header a response has, and pseudo-headers come before other
        // fields, so the first value is the status.
        note("answer " + std::to_string(frame.stream) + " " + fields.front().second);
      }
      if (frame.type == kRstStream) {
        note("reset " + std::to_string(frame.stream) + " " +
             ErrorName(Raw::WordAt(frame.payload, 0)));
      }
      // The payload is part of the note, so the row checks that the server echoes the same eight
      // bytes.
      if (frame.type == kPing && (frame.flags & kAck) != 0) note("ping ack " + frame.payload);
      if (frame.type == kGoaway) {
        // A GOAWAY starts with the last stream id in four bytes, so the error code is at offset 4;
        // in RST_STREAM it is at offset 0. The loop goes on afterwards, and whatever the server
        // still sends is noted too.
        note("goaway " + ErrorName(Raw::WordAt(frame.payload, 4)));
        goaway = true;
      }
    }
    // Reached when the marker got no answer. No row expects either of these notes, so a case
    // passes here if the server sent a GOAWAY and then closed: an end without GOAWAY adds a note,
    // and so does a GOAWAY with the connection left open.
    if (!client.closed()) note("silence");
    if (!goaway) note("closed");
    return said;
  }

  // EXPECT and not ASSERT, so one failing case does not keep the rest of the table from running.
  void RunAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Run(c), c.expected) << c.name;
    }
  }

  int port_ = 0;
};

TEST_F(Http2ConformanceTest, PrefaceFramesAndStreamStates) {
  RunAll(PrefaceAndFrameCases());
}

TEST_F(Http2ConformanceTest, SettingsAndFlowControlWindows) {
  RunAll(SettingsAndWindowCases());
}

TEST_F(Http2ConformanceTest, HeaderBlocksAndHpack) {
  RunAll(HeaderBlockCases());
}

TEST_F(Http2ConformanceTest, RequestFields) {
  RunAll(FieldCases());
}

// On a plain port, bytes that begin as the preface and then stray from it are an HTTP/1.1
// request line of a version the server does not speak.
TEST_F(Http2ConformanceTest, ABrokenPrefaceIsRefusedAsHttp11) {
  Client client(port_);
  // The first 18 bytes are those of the real preface, and "XX" stands where "SM" belongs. The
  // server therefore cannot decide on the first line alone. The ordinary Client is used because
  // the answer comes as HTTP/1.1.
  ASSERT_TRUE(client.Send("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n"));
  Reply reply;
  ASSERT_TRUE(client.Read(reply));
  EXPECT_EQ(reply.status, 505);
  // The refusal has to end the connection as well; otherwise the bytes after the blank line could
  // be read as the start of another request.
  EXPECT_TRUE(client.WaitClosed(10000));
}

}  // namespace
}  // namespace appweb::testing
