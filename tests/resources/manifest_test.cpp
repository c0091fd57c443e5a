// The application manifest (RT_MANIFEST 1): its encoding, its declaration and the elements the
// system reads for elevation and for the common controls version.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/resources/updater_image.h"

namespace kiv::test {
namespace {

// Just enough XML for a manifest: elements, attributes, text, comments and the declaration.
// It rejects what would make the system refuse the document (unclosed or mismatched tags).
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    // Joins every run of text directly inside the element, whitespace included; the text of a
    // child stays with the child.
    std::string text;
    std::vector<std::unique_ptr<Element>> children;
    // Not owned, and null for the root. It stays valid because each element lives on the heap and
    // does not move when `children` grows.
    Element* parent = nullptr;
};

// The outcome of a parse. `root` is null exactly when parsing failed, and `error` then says why,
// so callers test `root` before anything else.
struct Document {
    std::map<std::string, std::string> declaration;
    bool hasDeclaration = false;
    std::unique_ptr<Element> root;
    std::string error;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    Document parse() {
        Document doc;
        if (text_.compare(0, 5, "<?xml") == 0) {
            pos_ = 5;
            doc.hasDeclaration = true;
            if (!attributes(doc.declaration) || !expect("?>")) return fail(doc, "bad declaration");
        }
        Element* current = nullptr;
        while (pos_ < text_.size()) {
            if (text_.compare(pos_, 4, "<!--") == 0) {
                size_t end = text_.find("-->", pos_ + 4);
                if (end == std::string::npos) return fail(doc, "unterminated comment");
                pos_ = end + 3;
            } else if (text_.compare(pos_, 2, "</") == 0) {
                pos_ += 2;
                std::string name = token();
                skipSpace();
                if (current == nullptr || name != current->name || !expect(">"))
                    return fail(doc, "mismatched end tag </" + name + ">");
                current = current->parent;
            } else if (text_[pos_] == '<') {
                ++pos_;
                auto element = std::make_unique<Element>();
                element->name = token();
                if (element->name.empty() || !attributes(element->attributes)) return fail(doc, "bad start tag");
                bool empty = expect("/>");
                if (!empty && !expect(">")) return fail(doc, "bad start tag <" + element->name);
                Element* added = element.get();
                if (current != nullptr) {
                    element->parent = current;
                    current->children.push_back(std::move(element));
                } else if (!doc.root) {
                    doc.root = std::move(element);
                } else {
                    return fail(doc, "second root element <" + added->name + ">");
                }
                if (!empty) current = added;
            } else {
                size_t end = text_.find('<', pos_);
                if (end == std::string::npos) end = text_.size();
                std::string chunk = text_.substr(pos_, end - pos_);
                bool blank = chunk.find_first_not_of(" \t\r\n") == std::string::npos;
                if (current != nullptr) {
                    current->text += chunk;
                } else if (!blank) {
                    return fail(doc, "text outside the root element");
                }
                pos_ = end;
            }
        }
        if (current != nullptr) return fail(doc, "unclosed element <" + current->name + ">");
        if (!doc.root) return fail(doc, "no root element");
        return doc;
    }

private:
    Document fail(Document& doc, const std::string& why) {
        doc.error = why + " at offset " + std::to_string(pos_);
        doc.root.reset();
        return std::move(doc);
    }
    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    }
    bool expect(const char* literal) {
        size_t length = std::char_traits<char>::length(literal);
        if (text_.compare(pos_, length, literal) != 0) return false;
        pos_ += length;
        return true;
    }
    std::string token() {
        size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_]) && text_[pos_] != '=' && text_[pos_] != '>' &&
               text_[pos_] != '/' && text_[pos_] != '?') {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }
    // Reads name="value" pairs up to the end of the tag; false on a malformed pair or a repeat.
    bool attributes(std::map<std::string, std::string>& out) {
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size()) return false;
            char c = text_[pos_];
            if (c == '>' || c == '/' || c == '?') return true;
            std::string name = token();
            skipSpace();
            if (name.empty() || !expect("=")) return false;
            skipSpace();
            if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return false;
            char quote = text_[pos_++];
            size_t end = text_.find(quote, pos_);
            if (end == std::string::npos) return false;
            if (!out.emplace(name, text_.substr(pos_, end - pos_)).second) return false;
            pos_ = end + 1;
        }
    }

    // A reference, not a copy: the string must live until `parse` returns. A temporary built in
    // the same full expression does.
    const std::string& text_;
    size_t pos_ = 0;
};

// The elements reached from the root by a path like "assembly/trustInfo/security".
std::vector<const Element*> find(const Element& root, const std::string& path) {
    std::vector<const Element*> level;
    size_t slash = path.find('/');
    // Without a slash, `slash` is npos and `substr` yields the whole path, so a single name
    // matches the root alone.
    if (root.name != path.substr(0, slash)) return level;
    level.push_back(&root);
    while (slash != std::string::npos) {
        size_t next = path.find('/', slash + 1);
        // The last step has no slash after it, and passing npos takes the rest. In "a/b/c" the
        // first round has slash 1 and next 3, giving length 1, "b".
        std::string step = path.substr(slash + 1, next == std::string::npos ? next : next - slash - 1);
        std::vector<const Element*> deeper;
        for (const Element* element : level) {
            for (const auto& child : element->children) {
                // All matching children are kept, so repeated elements show up as more than one
                // result. The pointers belong to the tree and are valid only as long as it is.
                if (child->name == step) deeper.push_back(child.get());
            }
        }
        level = std::move(deeper);
        slash = next;
    }
    return level;
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or stray bytes).
bool isUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the number of continuation bytes: 0xC3 >> 5 is 6, so one
        // follows. A continuation byte in lead position, or 0xF8 and above, gives -1.
        int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
        // The lead and its `extra` bytes must all be present; "\xC3" alone has 1 byte left and
        // needs 2. This keeps the loop below in range.
        if (extra < 0 || text.size() - i <= static_cast<size_t>(extra)) return false;
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        // The code must need the length it was given. C0 AF decodes to 0x2F, below 0x80, so it is
        // overlong; ED A0 80 decodes to the surrogate 0xD800.
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

class Manifest : public ::testing::Test {
protected:
    void SetUp() override {
        const UpdaterImage& image = UpdaterImage::instance();
        ASSERT_TRUE(image.loaded()) << image.error();
        std::vector<uint8_t> bytes = image.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
        ASSERT_FALSE(bytes.empty()) << "no RT_MANIFEST 1";
        text.assign(bytes.begin(), bytes.end());
    }

    std::string text;
};

TEST_F(Manifest, IsUtf8WithoutByteOrderMark) {
    // Checked separately because the mark is itself well-formed UTF-8 and would pass `isUtf8`. The
    // same holds for the null bytes looked for below.
    EXPECT_NE(text.compare(0, 3, "\xEF\xBB\xBF"), 0) << "starts with a UTF-8 byte-order mark";
    EXPECT_TRUE(isUtf8(text));
    EXPECT_EQ(text.find('\0'), std::string::npos) << "holds a null byte (UTF-16?)";
}

TEST_F(Manifest, DeclaresXml10InUtf8Standalone) {
    Document doc = Parser(text).parse();
    ASSERT_TRUE(doc.root) << doc.error;
    ASSERT_TRUE(doc.hasDeclaration) << "the document does not start with <?xml";
    const std::map<std::string, std::string> expected{{"version", "1.0"}, {"encoding", "UTF-8"}, {"standalone", "yes"}};
    EXPECT_EQ(doc.declaration, expected);
}

TEST_F(Manifest, HoldsTheDocumentedElementsAndAttributes) {
    Document doc = Parser(text).parse();
    ASSERT_TRUE(doc.root) << doc.error;

    const std::string dependent = "assembly/dependency/dependentAssembly/assemblyIdentity";
    const std::string level = "assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel";
    // An empty attribute name stands for the element's text.
    struct Row {
        std::string path;
        std::string attribute;
        std::string value;
    };
    const Row rows[] = {
        {"assembly", "xmlns", "urn:schemas-microsoft-com:asm.v1"},
        {"assembly", "manifestVersion", "1.0"},
        {"assembly/assemblyIdentity", "version", "1.0.0.0"},
        {"assembly/assemblyIdentity", "processorArchitecture", "X86"},
        {"assembly/assemblyIdentity", "name", "Kiv updater"},
        {"assembly/assemblyIdentity", "type", "win32"},
        {"assembly/description", "", "Program update installer"},
        {dependent, "type", "win32"},
        {dependent, "name", "Microsoft.Windows.Common-Controls"},
        {dependent, "version", "6.0.0.0"},
        {dependent, "processorArchitecture", "X86"},
        // The token that the platform publishes for its common controls assembly.
        {dependent, "publicKeyToken", "6595b64144ccf1df"},
        {dependent, "language", "*"},
        {"assembly/trustInfo", "xmlns", "urn:schemas-microsoft-com:asm.v3"},
        {level, "level", "requireAdministrator"},
        {level, "uiAccess", "false"},
    };
    for (const Row& row : rows) {
        std::vector<const Element*> found = find(*doc.root, row.path);
        // Exactly one match is required: a duplicate element fails even when its values are right.
        ASSERT_EQ(found.size(), 1u) << row.path;
        if (row.attribute.empty()) {
            EXPECT_EQ(trimmed(found[0]->text), row.value) << row.path;
            continue;
        }
        auto attribute = found[0]->attributes.find(row.attribute);
        ASSERT_NE(attribute, found[0]->attributes.end()) << row.path << " has no " << row.attribute;
        EXPECT_EQ(attribute->second, row.value) << row.path << " " << row.attribute;
    }
}

// The parser itself must refuse a broken document, or the checks above could pass on one.
TEST(ManifestParser, RejectsMalformedDocuments) {
    const char* broken[] = {
        "<assembly><description></assembly>",
        "<assembly a=\"1\" a=\"2\"/>",
        "<assembly>",
        "<assembly/><assembly/>",
        "<assembly a=1/>",
    };
    for (const char* text : broken) EXPECT_FALSE(Parser(text).parse().root) << text;
    // The counterpart to the list above: a parser that refused everything would fail here. It
    // covers single quotes, a comment, an empty element and mixed text.
    EXPECT_TRUE(Parser("<?xml version=\"1.0\"?><a x='1'><!-- c --><b/>t</a>").parse().root);
}

TEST(ManifestParser, ChecksUtf8) {
    EXPECT_TRUE(isUtf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    // In turn: a truncated sequence, an overlong form, a surrogate, a byte that cannot lead, and a
    // stray continuation byte.
    for (const char* text : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "a\x80"}) {
        EXPECT_FALSE(isUtf8(text)) << testing::PrintToString(std::string(text));
    }
}

}  // namespace
}  // namespace kiv::test
