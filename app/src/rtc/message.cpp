/*
 * Reads signalling text into a `Message` and writes it back out. A SAX parse builds a `Node` tree
 * that keeps duplicate object keys in order, and the tree reader then checks it strictly.
 * Duplicate recognised keys are refused and unknown keys are ignored. Each record may come as an
 * object or as a positional array, with the variant tag under "type" or as the array's first
 * element. Writing builds an `ordered_json` with members in a fixed order and nulls written out.
 */
#include "message.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnu::rtc {

namespace {

// A parsed JSON value that keeps every object member in document order, duplicates
// included, so that the reader can refuse duplicate keys.
struct Node {
    // Booleans and floats keep only their kind, because no field reads their value; the kind still
    // names them in type errors.
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
    Kind kind = Kind::null;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    std::string text;
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;
};

constexpr std::size_t max_depth = 128;  // the message object itself is level 1

// Implements nlohmann's SAX callbacks. Returning true lets the parse go on; returning false stops
// it, and `result` then reports the stored error.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return put(Node{}); }
    bool boolean(bool) { return put(Node{Node::Kind::boolean}); }
    bool number_integer(json::number_integer_t v) {
        Node n{Node::Kind::integer};
        n.integer = v;
        return put(std::move(n));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Node n{Node::Kind::unsigned_integer};
        n.unsigned_integer = v;
        return put(std::move(n));
    }
    bool number_float(json::number_float_t, const json::string_t&) { return put(Node{Node::Kind::floating}); }
    bool string(json::string_t& s) {
        Node n{Node::Kind::string};
        n.text = std::move(s);
        return put(std::move(n));
    }
    // JSON text input produces no binary values; this exists only to complete the SAX interface.
    bool binary(json::binary_t&) { return put(Node{}); }
    bool start_object(std::size_t) { return open(Node::Kind::object); }
    // The key is held until the next value is placed, and `place` moves it into the member pair.
    bool key(json::string_t& k) {
        m_key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::array); }
    bool end_array() { return close(); }
    // Only the first error is kept. Once the root value is complete, any later parse error means
    // extra input after it; for example, `{"type":"offer"} x` reports "trailing characters".
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (m_error.empty()) m_error = m_complete ? "trailing characters" : e.what();
        return false;
    }

    // A stored error takes precedence over a built root.
    std::expected<Node, std::string> result() {
        if (!m_error.empty()) return std::unexpected(m_error);
        if (!m_root) return std::unexpected(std::string("EOF while parsing a value"));
        return std::move(*m_root);
    }

private:
    bool open(Node::Kind kind) {
        // Opening the container at level k finds k-1 entries on the stack. Levels 1 to 127 are
        // accepted, and opening level 128 gives 128 >= 128 and is refused.
        if (m_stack.size() + 1 >= max_depth) {
            m_error = "recursion limit exceeded";
            return false;
        }
        Node* slot = place(Node{kind});
        m_stack.push_back(slot);
        return true;
    }
    // An empty stack after popping means the root container has just closed.
    bool close() {
        m_stack.pop_back();
        if (m_stack.empty()) m_complete = true;
        return true;
    }
    // A scalar placed with an empty stack is the whole document, so the root is complete at once.
    bool put(Node n) {
        place(std::move(n));
        if (m_stack.empty()) m_complete = true;
        return true;
    }
    // Pointers into the tree stay valid: a container only grows while it is the top.
    Node* place(Node n) {
        if (m_stack.empty()) {
            // The root is held on the heap, so its address stays fixed for the stack.
            m_root = std::make_unique<Node>(std::move(n));
            return m_root.get();
        }
        Node* top = m_stack.back();
        if (top->kind == Node::Kind::array) return &top->items.emplace_back(std::move(n));
        // In an object the value is paired with the pending key, so duplicate keys become separate
        // members.
        return &top->members.emplace_back(std::move(m_key), std::move(n)).second;
    }

    std::unique_ptr<Node> m_root;
    std::vector<Node*> m_stack;
    std::string m_key;
    std::string m_error;
    bool m_complete = false;
};

// Signed and unsigned integers share the name "integer"; arrays are called "sequence" and objects
// "map".
std::string_view kind_name(const Node& n) {
    switch (n.kind) {
        case Node::Kind::null: return "null";
        case Node::Kind::boolean: return "boolean";
        case Node::Kind::integer: return "integer";
        case Node::Kind::unsigned_integer: return "integer";
        case Node::Kind::floating: return "floating point";
        case Node::Kind::string: return "string";
        case Node::Kind::array: return "sequence";
        case Node::Kind::object: return "map";
    }
    return "value";
}

std::string invalid_type(const Node& n, std::string_view expected) {
    return "invalid type: " + std::string(kind_name(n)) + ", expected " + std::string(expected);
}

template <class T>
using Result = std::expected<T, std::string>;

Result<std::string> read_string(const Node& n) {
    if (n.kind != Node::Kind::string) return std::unexpected(invalid_type(n, "a string"));
    return n.text;
}

// Null and an absent field (read as `null_node`) both give an empty optional.
Result<std::optional<std::string>> read_optional_string(const Node& n) {
    if (n.kind == Node::Kind::null) return std::optional<std::string>{};
    auto s = read_string(n);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

// For example, 65535 is accepted, 65536 or -1 gives "invalid value: integer, expected u16", and
// 1.5 gives "invalid type: floating point, expected u16".
Result<std::optional<std::uint16_t>> read_optional_u16(const Node& n) {
    if (n.kind == Node::Kind::null) return std::optional<std::uint16_t>{};
    if (n.kind == Node::Kind::unsigned_integer && n.unsigned_integer <= 65535)
        return std::optional<std::uint16_t>(static_cast<std::uint16_t>(n.unsigned_integer));
    if (n.kind == Node::Kind::integer && n.integer >= 0 && n.integer <= 65535)
        return std::optional<std::uint16_t>(static_cast<std::uint16_t>(n.integer));
    if (n.kind == Node::Kind::integer || n.kind == Node::Kind::unsigned_integer)
        return std::unexpected(std::string("invalid value: integer, expected u16"));
    return std::unexpected(invalid_type(n, "u16"));
}

// The members of an object under the recognised keys, each at most once; others ignored.
template <std::size_t N>
Result<std::array<const Node*, N>> pick(const Node& object, const std::array<std::string_view, N>& keys) {
    // Only recognised keys are checked for duplicates. For example, two "sdp" members fail with
    // "duplicate field `sdp`", while two unknown members pass.
    std::array<const Node*, N> found{};
    for (const auto& [key, value] : object.members) {
        for (std::size_t i = 0; i < N; ++i) {
            if (key != keys[i]) continue;
            if (found[i]) return std::unexpected("duplicate field `" + std::string(key) + "`");
            found[i] = &value;
        }
    }
    return found;
}

// The fields of a record in declaration order, from its object or positional form.
template <std::size_t N>
Result<std::array<const Node*, N>> fields(const Node& n, const std::array<std::string_view, N>& keys,
                                          std::string_view record, std::size_t required) {
    // The positional form must have exactly N elements, optional fields included. For example, a
    // candidate given as an array needs all 4.
    if (n.kind == Node::Kind::array) {
        if (n.items.size() != N)
            return std::unexpected("invalid length " + std::to_string(n.items.size()) + ", expected " +
                                   std::string(record) + " with " + std::to_string(N) + " elements");
        std::array<const Node*, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = &n.items[i];
        return out;
    }
    if (n.kind != Node::Kind::object) return std::unexpected(invalid_type(n, record));
    auto found = pick(n, keys);
    if (!found) return found;
    // Only the first `required` keys must be present; the later ones stay null pointers when
    // absent.
    for (std::size_t i = 0; i < required; ++i)
        if (!(*found)[i]) return std::unexpected("missing field `" + std::string(keys[i]) + "`");
    return found;
}

// Stands for an absent optional field, so the optional readers see it as null.
const Node null_node{};

// Both fields are required. The type string must be one the platform's `sdp_type_from_string`
// accepts.
Result<SessionDescription> read_description(const Node& n) {
    static constexpr std::array<std::string_view, 2> keys{"type", "sdp"};
    auto f = fields(n, keys, "struct RTCSessionDescription", 2);
    if (!f) return std::unexpected(f.error());
    auto type = read_string(*(*f)[0]);
    if (!type) return std::unexpected(type.error());
    auto kind = platform::webrtc::sdp_type_from_string(*type);
    if (!kind)
        return std::unexpected("unknown variant `" + *type +
                               "`, expected one of `Unspecified`, `offer`, `pranswer`, `answer`, `rollback`");
    auto sdp = read_string(*(*f)[1]);
    if (!sdp) return std::unexpected(sdp.error());
    return SessionDescription{*kind, std::move(*sdp)};
}

Result<IceCandidateInit> read_candidate(const Node& n) {
    static constexpr std::array<std::string_view, 4> keys{"candidate", "sdpMid", "sdpMLineIndex",
                                                          "usernameFragment"};
    auto f = fields(n, keys, "struct RTCIceCandidateInit", 1);
    if (!f) return std::unexpected(f.error());
    // Maps an absent optional field to `null_node`.
    auto or_null = [](const Node* p) -> const Node& { return p ? *p : null_node; };
    IceCandidateInit c;
    auto candidate = read_string(*(*f)[0]);
    if (!candidate) return std::unexpected(candidate.error());
    c.candidate = std::move(*candidate);
    auto mid = read_optional_string(or_null((*f)[1]));
    if (!mid) return std::unexpected(mid.error());
    c.sdp_mid = std::move(*mid);
    auto index = read_optional_u16(or_null((*f)[2]));
    if (!index) return std::unexpected(index.error());
    c.sdp_mline_index = *index;
    auto ufrag = read_optional_string(or_null((*f)[3]));
    if (!ufrag) return std::unexpected(ufrag.error());
    c.username_fragment = std::move(*ufrag);
    return c;
}

// The common head of both payloads, then the fourth field through `last`.
template <class Payload, class ReadLast>
Result<Payload> read_payload(const Node& n, std::string_view last_key, std::string_view record, ReadLast read_last) {
    // All four fields are required, the last one included.
    const std::array<std::string_view, 4> keys{"to", "from", "mode", last_key};
    auto f = fields(n, keys, record, 4);
    if (!f) return std::unexpected(f.error());
    Payload p;
    std::string* heads[3] = {&p.to, &p.from, &p.mode};
    for (std::size_t i = 0; i < 3; ++i) {
        auto s = read_string(*(*f)[i]);
        if (!s) return std::unexpected(s.error());
        *heads[i] = std::move(*s);
    }
    auto last = read_last(*(*f)[3]);
    if (!last) return std::unexpected(last.error());
    // Picks the payload member at compile time: `sdp` for descriptions, `candidate` for ICE
    // payloads.
    if constexpr (std::is_same_v<Payload, WSDescriptionMessage>)
        p.sdp = std::move(*last);
    else
        p.candidate = std::move(*last);
    return p;
}

// "offer" and "answer" read the same payload and differ only in the variant they produce; the
// nested description's own type is read separately.
Result<Message> read_variant(std::string_view tag, const Node& payload) {
    if (tag == "offer" || tag == "answer") {
        auto p = read_payload<WSDescriptionMessage>(payload, "sdp", "struct WSDescriptionMessage", read_description);
        if (!p) return std::unexpected(p.error());
        if (tag == "offer") return Message{Offer{std::move(*p)}};
        return Message{Answer{std::move(*p)}};
    }
    if (tag == "newIceCandidate") {
        auto p = read_payload<WSIceMessage>(payload, "candidate", "struct WSIceMessage", read_candidate);
        if (!p) return std::unexpected(p.error());
        return Message{Ice{std::move(*p)}};
    }
    return std::unexpected("unknown variant `" + std::string(tag) +
                           "`, expected one of `offer`, `answer`, `newIceCandidate`");
}

// For example, ["offer", to, from, mode, sdp] becomes tag "offer" plus a 4-element array for the
// payload reader.
Result<Message> read_tree(const Node& root) {
    if (root.kind == Node::Kind::array) {
        if (root.items.empty()) return std::unexpected(std::string("invalid length 0, expected variant identifier"));
        const Node& tag = root.items.front();
        if (tag.kind != Node::Kind::string) return std::unexpected(invalid_type(tag, "variant identifier"));
        Node rest{Node::Kind::array};
        rest.items.assign(root.items.begin() + 1, root.items.end());
        return read_variant(tag.text, rest);
    }
    if (root.kind != Node::Kind::object) return std::unexpected(invalid_type(root, "internally tagged enum Message"));
    // Only a top-level "type" member is the tag; the description's nested "type" stays inside
    // "sdp".
    const Node* tag = nullptr;
    Node rest{Node::Kind::object};
    for (const auto& member : root.members) {
        if (member.first == "type") {
            if (tag) return std::unexpected(std::string("duplicate field `type`"));
            if (member.second.kind != Node::Kind::string)
                return std::unexpected(invalid_type(member.second, "variant identifier"));
            tag = &member.second;
        } else {
            // Every other member is copied with its duplicates, so `pick` can still refuse a
            // repeated key.
            rest.members.push_back(member);
        }
    }
    if (!tag) return std::unexpected(std::string("missing field `type`"));
    return read_variant(tag->text, rest);
}

// An empty optional is written as JSON null rather than left out.
nlohmann::ordered_json optional_json(const auto& v) {
    if (!v) return nullptr;
    return *v;
}

}  // namespace

const std::string& message_from(const Message& m) {
    // Every alternative has a `payload` with `from` and `to`, so one generic lambda serves all
    // three.
    return std::visit([](const auto& v) -> const std::string& { return v.payload.from; }, m);
}

const std::string& message_to(const Message& m) {
    return std::visit([](const auto& v) -> const std::string& { return v.payload.to; }, m);
}

std::expected<Message, std::string> read_message(std::string_view text) {
    TreeBuilder builder;
    // Strict mode makes any input after the first value an error, which reaches `parse_error` as
    // "trailing characters"; comments are not allowed.
    nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    auto tree = builder.result();
    if (!tree) return std::unexpected(tree.error());
    return read_tree(*tree);
}

nlohmann::ordered_json message_json(const Message& m) {
    // Insertion order is output order: type, to, from, mode, then "sdp" or "candidate".
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    auto head = [&j](std::string_view tag, const auto& p) {
        j["type"] = tag;
        j["to"] = p.to;
        j["from"] = p.from;
        j["mode"] = p.mode;
    };
    auto description = [](const SessionDescription& d) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["type"] = platform::webrtc::to_string(d.type);
        o["sdp"] = d.sdp;
        return o;
    };
    if (const auto* o = std::get_if<Offer>(&m)) {
        head("offer", o->payload);
        j["sdp"] = description(o->payload.sdp);
    } else if (const auto* a = std::get_if<Answer>(&m)) {
        head("answer", a->payload);
        j["sdp"] = description(a->payload.sdp);
    } else {
        // Neither `Offer` nor `Answer` matched, so the message must be `Ice`.
        const auto& p = std::get<Ice>(m).payload;
        head("newIceCandidate", p);
        nlohmann::ordered_json c = nlohmann::ordered_json::object();
        c["candidate"] = p.candidate.candidate;
        c["sdpMid"] = optional_json(p.candidate.sdp_mid);
        c["sdpMLineIndex"] = optional_json(p.candidate.sdp_mline_index);
        c["usernameFragment"] = optional_json(p.candidate.username_fragment);
        j["candidate"] = std::move(c);
    }
    return j;
}

std::string write_message(const Message& m) { return message_json(m).dump(); }

}  // namespace tarnu::rtc
