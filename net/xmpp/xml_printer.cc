// The XML printer.
#include "net/xmpp/xml_printer.h"

#include <sstream>
#include <utility>
#include <vector>

#include "net/xmpp/xmlns_stack.h"

namespace buzz {

namespace {

// XML 1.0 allows no C0 control other than tab, LF and CR, not even as a
// character reference; such bytes are dropped rather than make the stream
// malformed for the peer.
bool IsForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Null means the byte is copied as it is, while an empty string means it is dropped, so the two
// results must not be confused.
const char* AttrReplacement(unsigned char c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return IsForbiddenControl(c) ? "" : nullptr;
  }
}

const char* TextReplacement(unsigned char c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    default: return IsForbiddenControl(c) ? "" : nullptr;
  }
}

// Copies |text| in runs up to each special byte, writing its replacement.
template <typename Replacement>
void PrintEscaped(std::ostream* out, const std::string& text, Replacement replacement) {
  // Start of the bytes not yet written. For "a<b", the hit at i = 1 writes "a" and "&lt;" and
  // moves this to 2; the write after the loop adds "b".
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise turn
    // negative.
    const char* replaced = replacement(static_cast<unsigned char>(text[i]));
    if (!replaced) continue;
    out->write(text.data() + run, static_cast<std::streamsize>(i - run));
    *out << replaced;
    run = i + 1;
  }
  out->write(text.data() + run, static_cast<std::streamsize>(text.size() - run));
}

// Prints one tree by recursion; |stack_| is shared by all levels and holds the declarations in
// scope at the current element.
class XmlPrinterImpl {
 public:
  XmlPrinterImpl(std::ostream* out, const std::string* xmlns, int xmlns_count) : out_(out) {
    // The caller's pairs go in before any frame is pushed, so they stay in scope for the whole
    // tree. An unpaired last string is ignored.
    for (int i = 0; i + 1 < xmlns_count; i += 2) stack_.AddXmlns(xmlns[i], xmlns[i + 1]);
  }

  void PrintElement(const XmlElement* element) {
    stack_.PushFrame();
    const QName& default_ns_decl = DefaultNsDeclName();
    // The element's own declarations are entered before any name is looked up, since an attribute
    // may use a prefix that a later attribute declares.
    for (const XmlAttr* attr = element->FirstAttr(); attr; attr = attr->NextAttr()) {
      if (attr->Name() == default_ns_decl) {
        stack_.AddXmlns(std::string(), attr->Value());
      } else if (attr->Name().Namespace() == XmlConstants::NsXmlns()) {
        stack_.AddXmlns(attr->Name().LocalPart(), attr->Value());
      }
    }

    // Prefixes to declare on this tag. The namespace is kept by pointer, so its string must stay
    // alive until the loop that writes the declarations.
    std::vector<std::pair<std::string, const std::string*>> new_decls;
    auto declare = [&](const std::string& ns, bool is_attr) {
      std::pair<std::string, bool> added = stack_.AddNewPrefix(ns, is_attr);
      if (added.second) new_decls.emplace_back(std::move(added.first), &ns);
    };
    declare(element->Name().Namespace(), false);
    for (const XmlAttr* attr = element->FirstAttr(); attr; attr = attr->NextAttr()) {
      // Attributes are told apart because an unprefixed attribute is in no namespace: a default
      // declaration cannot serve them.
      declare(attr->Name().Namespace(), true);
    }

    *out_ << '<' << stack_.FormatQName(element->Name(), false);
    // Declarations held as attributes are written here with the rest; only the added ones come
    // from |new_decls|.
    for (const XmlAttr* attr = element->FirstAttr(); attr; attr = attr->NextAttr()) {
      *out_ << ' ' << stack_.FormatQName(attr->Name(), true) << "=\"";
      XmlPrinter::PrintQuotedValue(out_, attr->Value());
      *out_ << '"';
    }
    for (const auto& [prefix, ns] : new_decls) {
      if (prefix.empty()) {
        *out_ << " xmlns=\"";
      } else {
        *out_ << " xmlns:" << prefix << "=\"";
      }
      XmlPrinter::PrintQuotedValue(out_, *ns);
      *out_ << '"';
    }

    const XmlChild* child = element->FirstChild();
    if (!child) {
      *out_ << "/>";
    } else {
      *out_ << '>';
      for (; child; child = child->NextChild()) {
        if (child->IsText()) {
          XmlPrinter::PrintBodyText(out_, child->AsText()->Text());
        } else {
          // The child prints with this element's frame still pushed, so declarations made here
          // remain in scope for it. Stack use grows with the tree's depth.
          PrintElement(child->AsElement());
        }
      }
      *out_ << "</" << stack_.FormatQName(element->Name(), false) << '>';
    }
    // Popped only now because the closing tag needs the same prefixes as the opening one.
    stack_.PopFrame();
  }

 private:
  static const QName& DefaultNsDeclName() {
    static const QName name(true, XmlConstants::EmptyString(), XmlConstants::StrXmlns());
    return name;
  }

  std::ostream* out_;
  XmlnsStack stack_;
};

}  // namespace

void XmlPrinter::PrintXml(std::ostream* out, const XmlElement* element, const std::string* xmlns,
                          int xmlns_count) {
  XmlPrinterImpl printer(out, xmlns, xmlns_count);
  printer.PrintElement(element);
}

void XmlPrinter::PrintQuotedValue(std::ostream* out, const std::string& text) {
  PrintEscaped(out, text, AttrReplacement);
}

void XmlPrinter::PrintBodyText(std::ostream* out, const std::string& text) {
  PrintEscaped(out, text, TextReplacement);
}

std::string XmlToString(const XmlElement& element) {
  std::ostringstream out;
  XmlPrinter::PrintXml(&out, &element);
  return out.str();
}

}  // namespace buzz
