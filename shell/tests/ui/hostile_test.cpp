// A hostile or buggy page drives the bridge's raw transport: bodies nested far too
// deep, malformed bodies and an enormous command name are refused with plain text,
// logged by origin only and rate-limited, and the application carries on.
#include "ui_support.hpp"

#include <test_support/http_server.hpp>

namespace {

using namespace ui_test;

// Each case posts one raw body through the bridge's own request event (what the
// client does) and reports the reply: {name, ok, text (first 300 chars), length}.
constexpr const char* hostile_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>hostile</title></head><body><script>
const internals = window.__TAURI_INTERNALS__;
const invoke = internals.invoke;
let next = 1e9;
const waiting = new Map();
window.addEventListener('__shell_ipc_reply__', (e) => {
  const reply = JSON.parse(e.detail);
  const done = waiting.get(reply.id);
  if (done) { waiting.delete(reply.id); done(reply); }
});
function raw(body) {
  const id = ++next;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    window.dispatchEvent(new CustomEvent('__shell_ipc_request__', { detail: id + '\n' + body }));
  });
}
const deep = (n, open, close) => open.repeat(n) + '0' + close.repeat(n);
const depthOf = (v) => Array.isArray(v) ? 1 + (v.length ? depthOf(v[0]) : 0) : 0;
const cases = [
  ['emit nested 60000', '{"cmd":"plugin:event|emit","args":{"event":"x","payload":' + deep(60000, '[', ']') + '}}'],
  ['listen target nested 100000',
   '{"cmd":"plugin:event|listen","args":{"event":"x","handler":1,"target":' + deep(100000, '{"a":', '}') + '}}'],
  ['depth 513', '{"cmd":"echo","args":{"value":' + deep(511, '[', ']') + '}}'],
  ['depth 512', '{"cmd":"echo","args":{"value":' + deep(510, '[', ']') + '}}'],
  ['brackets inside strings', '{"cmd":"echo","args":{"value":"' + '[{'.repeat(5000) + '"}}'],
  ['not JSON', '{"cmd":'],
  ['not an object', '[1,2]'],
  ['no command', '{"args":{}}'],
  ['huge unknown name', JSON.stringify({ cmd: 'x'.repeat(4 << 20) })],
];
window.addEventListener('load', async () => {
  for (const [name, body] of cases) {
    const r = await raw(body);
    const text = typeof r.value === 'string' ? r.value : '';
    await invoke('report', { name, ok: r.ok, text: text.slice(0, 300), length: text.length,
                             depth: depthOf(r.value) });
  }
  // Still alive: 1000 listeners of one page hear one emission, then none after unlisten.
  let heard = 0;
  const ids = await Promise.all(Array.from({ length: 1000 }, () => invoke('plugin:event|listen',
    { event: 'many', target: { kind: 'Any' }, handler: internals.transformCallback(() => heard++) })));
  await invoke('plugin:event|emit', { event: 'many', payload: { big: 'y'.repeat(10000) } });
  const deadline = Date.now() + 20000;
  while (heard < 1000 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
  const heardFirst = heard;
  await Promise.all(ids.map((eventId) => invoke('plugin:event|unlisten', { event: 'many', eventId })));
  await invoke('plugin:event|emit', { event: 'many' });
  await new Promise((r) => setTimeout(r, 200));
  await invoke('report', { name: 'listeners', heardFirst, heardAfter: heard - heardFirst });
  // A burst of refused calls: the log gets a few lines, not one per call.
  const burst = [];
  for (let i = 0; i < 60; i++) burst.push(invoke('no_such_command_' + i).catch(() => {}));
  await Promise.all(burst);
  await invoke('finish');
});
</script></body></html>)HTML";

// The page runs every case, the listener check and the burst, then calls finish; only finish exits
// with 0, while the deadline exits with 2, a failed window with 3 and a failed build makes
// run_main return -1.
TEST(HostilePage, IsRefusedPlainlyAndTheApplicationCarriesOn) {
    test_support::HttpServer server;
    server.handle("/hostile.html", [](const test_support::Request&) {
        return html_page(hostile_page);
    });
    // Installed before the application is built, so every warn record of the run lands in the
    // capture; its destructor resets the log backend when the test ends.
    LogCapture log;
    Outcome out;
    shell::Builder builder;
    // Only the shared test commands are answered, so echo resolves its value and every other name,
    // such as the burst's no_such_command_N, gets false from the handler.
    builder.invoke_handler([&out](shell::Invoke& inv) { return test_commands(out, inv); });
    // The query and fragment carry marker words that the log checks below must never find in any
    // line.
    ASSERT_EQ(run_main(builder, server.url("/hostile.html?code=SECRET123#fragment"), 150s), 0);

    // Taken with the same mutex that the report and finish handlers use.
    std::lock_guard lock(out.mutex);
    ASSERT_TRUE(out.finished);
    // Reports are keyed by their name; a second report with the same name would replace the first,
    // and one without a name files under the empty key.
    std::map<std::string, json> got;
    for (const auto& r : out.reports) got[r.value("name", "")] = r;

    const std::string too_deep = "malformed call: nested deeper than 512 levels";
    struct Case {
        const char* name;
        bool ok;
        std::string text;
    } cases[] = {
        {"emit nested 60000", false, too_deep},
        {"listen target nested 100000", false, too_deep},
        {"depth 513", false, too_deep},
        {"not JSON", false, "malformed call: not a JSON object"},
        {"not an object", false, "malformed call: not a JSON object"},
        {"no command", false, "malformed call: no command name"},
    };
    for (const auto& c : cases) {
        // Checked with contains first, because operator[] on a missing key would insert null and
        // the next two comparisons would fail with less useful output.
        ASSERT_TRUE(got.contains(c.name)) << c.name;
        EXPECT_EQ(got[c.name]["ok"], c.ok) << c.name;
        EXPECT_EQ(got[c.name]["text"], c.text) << c.name;
    }
    // The body's top object and args add two levels, so 510 arrays make exactly 512 and are
    // accepted, while the 511 arrays of "depth 513" make one level too many.
    EXPECT_TRUE(got["depth 512"]["ok"].get<bool>()) << got["depth 512"];
    // The page measures the echoed value by following first elements, so 510 means the whole
    // nesting came back.
    EXPECT_EQ(got["depth 512"]["depth"], 510);
    // Brackets inside a JSON string are not nesting, so 5000 pairs of them still pass the depth
    // check.
    EXPECT_TRUE(got["brackets inside strings"]["ok"].get<bool>()) << got["brackets inside strings"];

    // The name is 4 << 20, that is 4194304, characters of x.
    const auto& huge = got["huge unknown name"];
    EXPECT_FALSE(huge["ok"].get<bool>());
    // length is the full reply text's length, taken before the page cut the text to 300
    // characters, so this bounds the refusal itself.
    EXPECT_LE(huge["length"].get<int>(), 120) << "the refusal echoed the whole name";
    // The refusal still quotes the start of the name.
    EXPECT_TRUE(huge["text"].get<std::string>().starts_with("Command xxxx")) << huge["text"];

    // Each of the 1000 listeners heard the one emission with its 10000-character payload, and none
    // heard the emission sent after all of them were unlistened.
    EXPECT_EQ(got["listeners"]["heardFirst"], 1000);
    EXPECT_EQ(got["listeners"]["heardAfter"], 0);

    // One warn line per refusal at most, by origin: never the path, query or fragment.
    const std::string origin = "page http://127.0.0.1:" + std::to_string(server.port()) + ":";
    // Counts only lines tagged with the page's origin: scheme, host and port followed by a colon.
    std::size_t page_lines = 0;
    bool saw_depth = false;
    for (const auto& line : log.lines()) {
        // Applied to every captured line, tagged or not.
        EXPECT_EQ(line.find("SECRET123"), std::string::npos) << line;
        EXPECT_EQ(line.find("hostile.html"), std::string::npos) << line;
        EXPECT_EQ(line.find("fragment"), std::string::npos) << line;
        // A line longer than 400 characters would mean page input, such as the huge name or a deep
        // body, was copied into the log.
        EXPECT_LE(line.size(), 400u) << "a log line repeated what the page sent";
        if (line.find(origin) == std::string::npos) continue;
        ++page_lines;
        // At least one tagged line must name the depth refusal.
        saw_depth |= line.find("nested deeper than 512 levels") != std::string::npos;
    }
    EXPECT_TRUE(saw_depth);
    // Fewer than 3 tagged lines would mean the refusals were not logged by origin.
    EXPECT_GE(page_lines, 3u);
    // 8 refused bodies and 60 unknown commands: the rate limit keeps most of them out.
    EXPECT_LT(page_lines, 40u);
}

}  // namespace
