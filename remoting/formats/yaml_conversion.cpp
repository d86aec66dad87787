// YAML reading and writing of BindingProperty values over libyaml's event parser and emitter.
#include "remoting/formats/yaml_conversion.h"

#include <yaml.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/encodings.h"
#include "foundation/files/file_system.h"
#include "foundation/logging/format.h"
#include "foundation/values/binding_property.h"
#include "foundation/values/binding_property_visitor.h"

namespace Vesk {

namespace {

constexpr const char* kTagString = "tag:yaml.org,2002:str";
constexpr const char* kTagInt = "tag:yaml.org,2002:int";
constexpr const char* kTagFloat = "tag:yaml.org,2002:float";
constexpr const char* kTagBool = "tag:yaml.org,2002:bool";
constexpr const char* kTagNull = "tag:yaml.org,2002:null";
constexpr const char* kTagSequence = "tag:yaml.org,2002:seq";
constexpr const char* kTagMapping = "tag:yaml.org,2002:map";

// ---- Scalar typing -----------------------------------------------------------------------------

// The YAML 1.1 boolean words; false when the text is none of them (value untouched).
bool ParseYamlBool(const char* text, bool& value) {
    static const char* const kTrue[] = {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
    static const char* const kFalse[] = {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"};
    for (const char* word : kTrue) {
        if (std::strcmp(text, word) == 0) {
            value = true;
            return true;
        }
    }
    for (const char* word : kFalse) {
        if (std::strcmp(text, word) == 0) {
            value = false;
            return true;
        }
    }
    return false;
}

bool IsNullWord(const char* text) {
    return *text == '\0' || std::strcmp(text, "~") == 0 || std::strcmp(text, "null") == 0 ||
           std::strcmp(text, "Null") == 0 || std::strcmp(text, "NULL") == 0;
}

// A decimal integer with an optional sign, read exactly when it fits 64 bits (a pass through a
// double would round ids above 2^53). Non-negative values are unsigned, "-0" included.
bool AssignExactInteger(BindingProperty& target, const char* text) {
    const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
    if (*digits == '\0') return false;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    char* end = nullptr;
    errno = 0;
    if (*text == '-') {
        const long long value = std::strtoll(text, &end, 10);
        if (errno == ERANGE || *end != '\0') return false;
        if (value < 0)
            target.SetSigned(value);
        else
            target.SetUnsigned(0);
        return true;
    }
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno == ERANGE || *end != '\0') return false;
    target.SetUnsigned(value);
    return true;
}

// Whether a number's text is written as a float: a decimal point or an exponent (in a hexadecimal
// text a point or a binary exponent, since 'e' is a digit there).
bool WrittenAsFloat(const char* text) {
    const char* body = (*text == '-' || *text == '+') ? text + 1 : text;
    const bool hexadecimal = body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    return std::strpbrk(body, hexadecimal ? ".pP" : ".eE") != nullptr;
}

// Untagged numbers: whatever strtod reads whole, except NaN and infinities (left as strings). A
// text written as a float stays a float even when its value is integral ("1.0", "0.000000"), so
// that written floats read back as floats.
bool AssignUntaggedNumber(BindingProperty& target, const char* text) {
    if (*text == '\0') return false;
    if (AssignExactInteger(target, text)) return true;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || std::isnan(value) || std::isinf(value)) return false;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value != std::trunc(value) || WrittenAsFloat(text))
        target.SetFloat(value);
    else if (value >= 0 && value < kTwoTo64)
        target.SetUnsigned(static_cast<uint64_t>(value));
    else if (value < 0 && value >= -kTwoTo63)
        target.SetSigned(static_cast<int64_t>(value));
    else
        target.SetFloat(value);  // integral, but beyond the 64-bit integers
    return true;
}

// Types one value scalar into target. Returns the failure message, or empty on success. Texts end
// at an inner NUL ("\0" in a double-quoted scalar): the value layer pools and copies texts as C
// texts, and a text with an inner NUL would be confused with its prefix.
std::string ResolveYamlScalar(BindingProperty& target, const char* tag, const char* text, bool quoted) {
    if (tag != nullptr) {
        if (std::strcmp(tag, kTagString) == 0) {
            target.SetString(text);
            return std::string();
        }
        BindingProperty input;
        input.SetString(text);
        BindingResult status;
        if (std::strcmp(tag, kTagInt) == 0) {
            if (*text == '-') {
                const int64_t value = AssignSignedFromBindingProperty(status, input, "yaml", INT64_MIN, INT64_MAX,
                                                                      "int64_t");
                if (status.ok) target.SetSigned(value);
            } else {
                const uint64_t value = AssignUnsignedFromBindingProperty(status, input, "yaml", UINT64_MAX, "uint64_t");
                if (status.ok) target.SetUnsigned(value);
            }
            return status.ok ? std::string() : status.GetErrorMessage();
        }
        if (std::strcmp(tag, kTagFloat) == 0) {
            const double value = AssignDoubleFromBindingProperty(status, input, "yaml", -DBL_MAX, DBL_MAX, "double");
            if (status.ok) target.SetFloat(value);
            return status.ok ? std::string() : status.GetErrorMessage();
        }
        if (std::strcmp(tag, kTagBool) == 0) {
            bool value = false;
            if (ParseYamlBool(text, value)) target.SetBool(value);
            return std::string();
        }
        return FormatStdString("Unsupported YAML tag '%1'.", tag);
    }
    if (quoted) {
        target.SetString(text);
        return std::string();
    }
    // A null word leaves the target as it is: empty, or the earlier value of a repeated key.
    if (IsNullWord(text)) return std::string();
    if (AssignUntaggedNumber(target, text)) return std::string();
    bool value = false;
    if (ParseYamlBool(text, value)) {
        target.SetBool(value);
        return std::string();
    }
    target.SetString(text);
    return std::string();
}

// ---- Reading -----------------------------------------------------------------------------------

// One step of the path from the root to a node; steps live in one table and point at their parent,
// so an anchor keeps its path as one index.
struct YamlPathStep {
    int32_t kind = 2;  // 0 element index, 1 member name, 2 root
    uint64_t index = 0;
    std::string name;
    size_t parent = 0;
};

struct YamlAnchorTarget {
    size_t pathStep = 0;  // the anchored node, when isPath
    std::string keyText;  // an anchored mapping key's text, when not isPath
    bool isPath = true;
};

class YamlReader {
public:
    explicit YamlReader(const std::string& text) : text(text) {}

    BindingResult Run() {
        yaml_parser_t parser;
        if (yaml_parser_initialize(&parser) == 0) return BindingResult::Failed("YAML parser error: out of memory.");
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        StartDocument();

        bool parserFailed = false;
        while (failure.empty()) {
            yaml_event_t event;
            if (yaml_parser_parse(&parser, &event) == 0) {
                parserFailed = true;
                break;
            }
            const bool streamEnd = event.type == YAML_STREAM_END_EVENT;
            Handle(event);
            yaml_event_delete(&event);
            if (streamEnd) break;
        }
        if (parserFailed && failure.empty()) {
            failure = FormatStdString("YAML parser error: %1. At line: %2 col: %3",
                                      parser.problem != nullptr ? parser.problem : "unknown problem",
                                      static_cast<uint64_t>(parser.problem_mark.line),
                                      static_cast<uint64_t>(parser.problem_mark.column));
        }
        yaml_parser_delete(&parser);
        if (!failure.empty()) return BindingResult::Failed(failure);
        return std::move(result);
    }

private:
    struct NodeEntry {
        BindingProperty* target;
        size_t step;
        std::string anchor;
        bool open;  // a sequence or mapping whose entries are being read
    };

    void StartDocument() {
        nodes.clear();
        steps.clear();
        anchors.clear();
        hasPendingKey = false;
        pendingKey.clear();
        steps.push_back(YamlPathStep());
        nodes.push_back({&result.value, 0, std::string(), false});
    }

    void Fail(const std::string& message) {
        if (failure.empty()) failure = message;
    }

    static uint64_t Line(const yaml_event_t& event) { return static_cast<uint64_t>(event.start_mark.line) + 1; }
    static uint64_t Column(const yaml_event_t& event) { return static_cast<uint64_t>(event.start_mark.column) + 1; }

    size_t PushStep(int32_t kind, uint64_t index, const std::string& name, size_t parent) {
        YamlPathStep step;
        step.kind = kind;
        step.index = index;
        step.name = name;
        step.parent = parent;
        steps.push_back(std::move(step));
        return steps.size() - 1;
    }

    // Appends the element or inserts the member that the event fills.
    void PlaceTarget(const yaml_event_t& event) {
        NodeEntry& top = nodes.back();
        if (!top.open) return;
        if (top.target->IsCollection() && event.type != YAML_SEQUENCE_END_EVENT) {
            const uint64_t index = top.target->GetSize();
            BindingProperty& element = top.target->AppendElement();
            const size_t step = PushStep(0, index, std::string(), top.step);
            nodes.push_back({&element, step, std::string(), false});
        } else if (top.target->IsStructure() && hasPendingKey) {
            BindingProperty& member = (*top.target)[pendingKey];
            const size_t step = PushStep(1, 0, pendingKey, top.step);
            hasPendingKey = false;
            nodes.push_back({&member, step, std::string(), false});
        }
    }

    // The event stands where a mapping expects its next key.
    bool AtKeyPosition() const {
        const NodeEntry& top = nodes.back();
        return top.open && top.target->IsStructure() && !hasPendingKey;
    }

    // Records an anchor; false (failed) when the name is already taken.
    bool RecordAnchor(const yaml_event_t& event, const char* anchor, YamlAnchorTarget target) {
        if (anchor == nullptr) return true;
        if (!anchors.emplace(anchor, std::move(target)).second) {
            Fail(FormatStdString("Duplicate occurrence of anchor \"%1\". At line: %2 col: %3", anchor, Line(event),
                                 Column(event)));
            return false;
        }
        return true;
    }

    void Handle(const yaml_event_t& event) {
        switch (event.type) {
        case YAML_NO_EVENT:
        case YAML_STREAM_START_EVENT:
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:
            return;
        case YAML_DOCUMENT_START_EVENT:
            if (!result.value.IsEmpty()) {
                Fail("Multi-document YAML is not supported.");
                return;
            }
            StartDocument();  // anchors belong to one document
            return;
        default:
            break;
        }
        if (nodes.empty()) {  // libyaml gives one root per document; kept safe regardless
            Fail("Multi-document YAML is not supported.");
            return;
        }
        const bool keyPosition = AtKeyPosition();
        PlaceTarget(event);
        switch (event.type) {
        case YAML_SCALAR_EVENT:
            HandleScalar(event, keyPosition);
            return;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            HandleContainerStart(event, keyPosition);
            return;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            hasPendingKey = false;
            nodes.pop_back();
            return;
        case YAML_ALIAS_EVENT:
            HandleAlias(event, keyPosition);
            return;
        default:
            return;
        }
    }

    void HandleScalar(const yaml_event_t& event, bool keyPosition) {
        const auto& scalar = event.data.scalar;
        const char* tag = reinterpret_cast<const char*>(scalar.tag);
        const char* value = reinterpret_cast<const char*>(scalar.value);
        const char* anchor = reinterpret_cast<const char*>(scalar.anchor);
        if (keyPosition) {
            if (tag != nullptr && std::strcmp(tag, kTagString) != 0) {
                Fail(FormatStdString("Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2",
                                     Line(event), Column(event)));
                return;
            }
            pendingKey.assign(value, scalar.length);
            hasPendingKey = true;
            YamlAnchorTarget keyAnchor;
            keyAnchor.isPath = false;
            keyAnchor.keyText = pendingKey;
            RecordAnchor(event, anchor, std::move(keyAnchor));
            return;
        }
        NodeEntry& top = nodes.back();
        const bool quoted =
            scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE || scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        const std::string message = ResolveYamlScalar(*top.target, tag, value, quoted);
        if (!message.empty()) {
            Fail(message);
            return;
        }
        YamlAnchorTarget pathAnchor;
        pathAnchor.pathStep = top.step;
        if (!RecordAnchor(event, anchor, std::move(pathAnchor))) return;
        nodes.pop_back();
    }

    void HandleContainerStart(const yaml_event_t& event, bool keyPosition) {
        const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
        if (keyPosition) {
            Fail(FormatStdString(sequence ? "Unexpected start of sequence. At line: %1 col: %2"
                                          : "Unexpected start of mapping. At line: %1 col: %2",
                                 Line(event), Column(event)));
            return;
        }
        // Every entry below the top is an open container.
        if (nodes.size() > kYamlMaxNestingDepth) {
            Fail(FormatStdString("Nesting deeper than %1 levels. At line: %2 col: %3",
                                 static_cast<uint64_t>(kYamlMaxNestingDepth), Line(event), Column(event)));
            return;
        }
        NodeEntry& top = nodes.back();
        if (sequence)
            top.target->MakeCollection();
        else
            top.target->MakeStructure();
        top.open = true;
        const char* anchor = reinterpret_cast<const char*>(sequence ? event.data.sequence_start.anchor
                                                                    : event.data.mapping_start.anchor);
        if (anchor == nullptr) return;
        YamlAnchorTarget pathAnchor;
        pathAnchor.pathStep = top.step;
        if (RecordAnchor(event, anchor, std::move(pathAnchor))) top.anchor = anchor;
    }

    // The value at the end of an anchor's path, or the shared empty value when the path no longer
    // leads anywhere (a repeated key replaced a container on the way).
    const BindingProperty& FollowPath(size_t stepIndex) const {
        std::vector<size_t> chain;
        for (size_t at = stepIndex; steps[at].kind != 2; at = steps[at].parent) chain.push_back(at);
        const BindingProperty* node = &result.value;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const YamlPathStep& step = steps[*it];
            node = step.kind == 0 ? &node->GetElement(static_cast<size_t>(step.index)) : &node->GetMember(step.name);
        }
        return *node;
    }

    // Counts the values of a tree (stopping once past `limit`) and its container depth.
    static size_t CountValues(const BindingProperty& root, size_t limit, size_t& depth) {
        std::vector<std::pair<const BindingProperty*, size_t>> pending{{&root, 0}};
        size_t count = 0;
        depth = 0;
        while (!pending.empty() && count <= limit) {
            auto [node, level] = pending.back();
            pending.pop_back();
            ++count;
            if (node->IsCollection()) {
                depth = std::max(depth, level + 1);
                for (size_t i = 0; i < node->GetSize(); ++i) pending.push_back({&node->GetElement(i), level + 1});
            } else if (node->IsStructure()) {
                depth = std::max(depth, level + 1);
                for (auto it = node->MembersBegin(); it != node->MembersEnd(); ++it)
                    pending.push_back({&it.Value(), level + 1});
            }
        }
        return count;
    }

    void HandleAlias(const yaml_event_t& event, bool keyPosition) {
        const char* name = reinterpret_cast<const char*>(event.data.alias.anchor);
        if (keyPosition) {
            Fail(FormatStdString("Alias \"%1\" cannot be used as a mapping key. At line: %2 col: %3", name,
                                 Line(event), Column(event)));
            return;
        }
        for (const NodeEntry& entry : nodes) {
            if (entry.anchor == name) {
                Fail(FormatStdString("Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3", name,
                                     Line(event), Column(event)));
                return;
            }
        }
        auto found = anchors.find(name);
        if (found == anchors.end()) {
            Fail(FormatStdString("Undefined alias encountered: \"%1\". At line: %2 col: %3", name, Line(event),
                                 Column(event)));
            return;
        }
        BindingProperty& target = *nodes.back().target;
        if (!found->second.isPath) {
            target.SetString(found->second.keyText);
            nodes.pop_back();
            return;
        }
        const BindingProperty& source = FollowPath(found->second.pathStep);
        // A node re-opened through a repeated key is open without carrying its anchor.
        for (size_t i = 0; i + 1 < nodes.size(); ++i) {
            if (nodes[i].target == &source) {
                Fail(FormatStdString("Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3", name,
                                     Line(event), Column(event)));
                return;
            }
        }
        if (&source != &target) {
            const size_t remaining = kYamlMaxAliasNodes - aliasValues;
            size_t depth = 0;
            const size_t count = CountValues(source, remaining, depth);
            if (count > remaining) {
                Fail(FormatStdString("Alias \"%1\" expands the document beyond %2 values. At line: %3 col: %4", name,
                                     static_cast<uint64_t>(kYamlMaxAliasNodes), Line(event), Column(event)));
                return;
            }
            if (nodes.size() - 1 + depth > kYamlMaxNestingDepth) {
                Fail(FormatStdString("Nesting deeper than %1 levels. At line: %2 col: %3",
                                     static_cast<uint64_t>(kYamlMaxNestingDepth), Line(event), Column(event)));
                return;
            }
            aliasValues += count;
            target.CopyFrom(source);
        }
        nodes.pop_back();
    }

    const std::string& text;
    BindingResult result;
    std::vector<NodeEntry> nodes;
    std::vector<YamlPathStep> steps;
    std::unordered_map<std::string, YamlAnchorTarget> anchors;
    std::string pendingKey;
    bool hasPendingKey = false;
    size_t aliasValues = 0;
    std::string failure;
};

// ---- Writing -----------------------------------------------------------------------------------

// "%f" when it reads back to the same double; otherwise the shortest exponent form that does, with
// a fraction so that YAML 1.1 readers also see a float ("1.0e-07").
std::string FormatYamlFloat(double value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), "%f", value);
    if (std::strtod(buffer, nullptr) == value) return buffer;
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof(buffer), "%.*e", precision - 1, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    std::string text = buffer;
    const size_t exponent = text.find('e');
    if (exponent != std::string::npos && text.find('.') == std::string::npos) text.insert(exponent, ".0");
    return text;
}

yaml_break_t LineBreakFor(const char* lineEnd, bool colored) {
    if (lineEnd == nullptr) return colored ? YAML_ANY_BREAK : YAML_LN_BREAK;
    if (std::strcmp(lineEnd, "\r\n") == 0) return YAML_CRLN_BREAK;
    if (colored) {
        if (std::strcmp(lineEnd, "\r") == 0) return YAML_CR_BREAK;
        if (std::strcmp(lineEnd, "\n") == 0) return YAML_LN_BREAK;
        return YAML_ANY_BREAK;
    }
    if (lineEnd[0] == '\r' && lineEnd[1] != '\n') return YAML_CR_BREAK;
    return YAML_LN_BREAK;
}

int AppendOutput(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

// Colour markers "$$<digit>" put around scalars by the coloured writer.
enum YamlColour : char {
    kYamlColourReset = '0',
    kYamlColourNull = '1',
    kYamlColourBool = '2',
    kYamlColourSigned = '3',
    kYamlColourUnsigned = '4',
    kYamlColourFloat = '5',
    kYamlColourString = '6',
    kYamlColourBlob = '7',
    kYamlColourName = '8',
};

// Feeds libyaml's emitter from the value walk. The coloured form wraps each scalar's text in
// colour markers that are replaced by escapes once the text is complete.
class YamlEmitterWriter final : public BindingPropertyVisitor {
public:
    YamlEmitterWriter(const BindingManager* scope, const char* lineEnd, bool colored)
        : scope(scope), colored(colored) {
        output.reserve(4096);
        if (yaml_emitter_initialize(&emitter) == 0) {
            ok = false;
            return;
        }
        initialized = true;
        yaml_emitter_set_output(&emitter, AppendOutput, &output);
        yaml_emitter_set_indent(&emitter, 4);
        yaml_emitter_set_width(&emitter, -1);
        yaml_emitter_set_unicode(&emitter, 1);
        yaml_emitter_set_break(&emitter, LineBreakFor(lineEnd, colored));
    }
    ~YamlEmitterWriter() override {
        if (initialized) yaml_emitter_delete(&emitter);
    }
    YamlEmitterWriter(const YamlEmitterWriter&) = delete;
    YamlEmitterWriter& operator=(const YamlEmitterWriter&) = delete;

    // The whole text of the value, or empty when libyaml refused part of it.
    std::string Write(const BindingProperty& value, bool explicitDocumentStart) {
        yaml_event_t event;
        if (ok) {
            yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
            Emit(event);
        }
        if (ok) {
            yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, explicitDocumentStart ? 0 : 1);
            Emit(event);
        }
        if (ok) value.Accept(*this);
        if (ok) {
            yaml_document_end_event_initialize(&event, 1);
            Emit(event);
        }
        if (ok && yaml_emitter_flush(&emitter) == 0) ok = false;
        if (!ok) return std::string();
        if (colored) ReplaceColourMarkers();
        return std::move(output);
    }

    void OnEmpty() override { Scalar(kYamlColourNull, "null", kTagNull, false); }
    void OnBool(bool value) override { Scalar(kYamlColourBool, value ? "true" : "false", kTagBool, false); }
    void OnSigned(int64_t value) override { Scalar(kYamlColourSigned, std::to_string(value), kTagInt, false); }
    void OnUnsigned(uint64_t value) override { Scalar(kYamlColourUnsigned, std::to_string(value), kTagInt, false); }
    void OnFloat(double value) override { Scalar(kYamlColourFloat, FormatYamlFloat(value), kTagFloat, false); }
    void OnString(const std::string& text) override { Scalar(kYamlColourString, text, kTagString, true); }
    void OnBlob(const std::vector<uint8_t>& bytes) override {
        Scalar(kYamlColourBlob, Base64Encode(bytes), kTagString, true);
    }
    void OnEnum(const TypedEnumValue& value) override {
        if (const char* name = GetEnumValueName(value.type, value.value, scope))
            OnString(name);
        else
            OnSigned(value.value);
    }
    void OnBeginCollection(uint64_t) override {
        if (!ok) return;
        yaml_event_t event;
        yaml_sequence_start_event_initialize(&event, nullptr, Tag(kTagSequence), 1, YAML_ANY_SEQUENCE_STYLE);
        Emit(event);
    }
    void OnBeginElement(uint64_t) override {}
    void OnEndElement(uint64_t) override {}
    void OnEndCollection(uint64_t) override {
        if (!ok) return;
        yaml_event_t event;
        yaml_sequence_end_event_initialize(&event);
        Emit(event);
    }
    void OnBeginStructure(uint64_t) override {
        if (!ok) return;
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, Tag(kTagMapping), 1, YAML_ANY_MAPPING_STYLE);
        Emit(event);
    }
    void OnMemberName(const std::string& name) override { Scalar(kYamlColourName, name, kTagString, false); }
    void OnEndMember(const std::string&) override {}
    void OnEndStructure() override {
        if (!ok) return;
        yaml_event_t event;
        yaml_mapping_end_event_initialize(&event);
        Emit(event);
    }

private:
    static yaml_char_t* Tag(const char* tag) { return reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag)); }

    // The emitter takes the event whether it succeeds or not.
    void Emit(yaml_event_t& event) {
        if (yaml_emitter_emit(&emitter, &event) == 0) ok = false;
    }

    void Scalar(char colour, const std::string& text, const char* tag, bool doubleQuoted) {
        if (!ok) return;
        std::string wrapped;
        const std::string* scalarText = &text;
        if (colored) {
            wrapped.reserve(text.size() + 6);
            wrapped += "$$";
            wrapped += colour;
            wrapped += text;
            wrapped += "$$";
            wrapped += kYamlColourReset;
            scalarText = &wrapped;
        }
        if (scalarText->size() > static_cast<size_t>(INT_MAX)) {
            ok = false;
            return;
        }
        yaml_event_t event;
        // Refused when the text is not valid UTF-8.
        if (yaml_scalar_event_initialize(&event, nullptr, Tag(tag),
                                         reinterpret_cast<yaml_char_t*>(const_cast<char*>(scalarText->data())),
                                         static_cast<int>(scalarText->size()), 1, 1,
                                         doubleQuoted ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE) == 0) {
            ok = false;
            return;
        }
        Emit(event);
    }

    void ReplaceColourMarkers() {
        std::string coloured;
        coloured.reserve(output.size() + output.size() / 2);
        for (size_t i = 0; i < output.size(); ++i) {
            if (output[i] == '$' && i + 2 < output.size() && output[i + 1] == '$' && output[i + 2] >= '0' &&
                output[i + 2] <= '9') {
                switch (output[i + 2]) {
                case '0':
                case '8': coloured += "\033[38;5;245m"; break;
                case '1':
                case '2': coloured += "\033[38;5;31m"; break;
                case '3':
                case '4':
                case '5': coloured += "\033[38;5;158m"; break;
                case '6': coloured += "\033[38;5;223m"; break;
                case '7': coloured += "\033[38;5;183m"; break;
                default: break;  // '9': nothing
                }
                i += 2;
                continue;
            }
            coloured += output[i];
        }
        output.swap(coloured);
    }

    const BindingManager* scope;
    bool colored;
    yaml_emitter_t emitter;
    bool initialized = false;
    bool ok = true;
    std::string output;
};

}  // namespace

BindingResult ParseYamlToBindingProperty(const std::string& text) {
    YamlReader reader(text);
    return reader.Run();
}

BindingResult ReadYamlFileToBindingProperty(const std::string& path) {
    LocalFileSystem fileSystem;
    auto content = fileSystem.ReadWholeFile(path);
    if (content.IsFailed()) {
        const char* message = content.GetFailure().GetMessage();
        return BindingResult::Failed(message != nullptr ? message : "");
    }
    return ParseYamlToBindingProperty(*content);
}

std::string BindingPropertyToYaml(const BindingProperty& value, const BindingManager* scope, const char* lineEnd,
                                  bool explicitDocumentStart) {
    if (value.IsEmpty()) return std::string();
    YamlEmitterWriter writer(scope, lineEnd, false);
    return writer.Write(value, explicitDocumentStart);
}

std::string BindingResultToColoredYaml(const BindingResult& result, const BindingManager* scope,
                                       const char* lineEnd, bool explicitDocumentStart) {
    if (!result.IsOk())
        return "\033[38;5;124m" + BindingPropertyToYaml(result.value, scope, lineEnd, explicitDocumentStart) +
               "\033[0m";
    if (result.value.IsEmpty()) return std::string();
    YamlEmitterWriter writer(scope, lineEnd, true);
    return writer.Write(result.value, explicitDocumentStart);
}

MaybeType<Failure, void> WriteBindingPropertyToYamlFile(const std::string& path, const BindingProperty& value,
                                                        const BindingManager* scope, const char* lineEnd,
                                                        bool explicitDocumentStart) {
    return WriteYamlTextToFile(path, BindingPropertyToYaml(value, scope, lineEnd, explicitDocumentStart), value);
}

MaybeType<Failure, void> WriteYamlTextToFile(const std::string& path, const std::string& text,
                                             const BindingProperty& value) {
    if (text.empty() && !value.IsEmpty()) return Failure("Failed to serialize BindingProperty");
    LocalFileSystem fileSystem;
    return fileSystem.WriteWholeFile(path, text);
}

}  // namespace Vesk
