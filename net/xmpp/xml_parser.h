// Incremental XML parser over expat. expat runs without namespace processing;
// the parser keeps its own namespace stack and resolves prefixes to QNames on
// request, so that names equal to protocol constants share their records.
#ifndef QUORVANE_NET_XMPP_XML_PARSER_H_
#define QUORVANE_NET_XMPP_XML_PARSER_H_

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/xmpp/qname.h"
#include "net/xmpp/xml_token_scanner.h"
#include "net/xmpp/xmlns_stack.h"

namespace buzz {

// What a handler may ask of the parser during an event.
class XmlParseContext {
 public:
  virtual ~XmlParseContext() = default;
  // The name for |qname| as written in the document; the empty name when its
  // prefix is undeclared.
  virtual QName ResolveQName(const char* qname, bool is_attr) = 0;
  // Fails the parse; the first error raised wins.
  virtual void RaiseError(XML_Error code) = 0;
};

// Receives the parser's events. Names are raw (prefixes as written);
// attributes alternate name and value and end with null.
class XmlParseHandler {
 public:
  virtual ~XmlParseHandler() = default;
  virtual void StartElement(XmlParseContext* context, const char* name, const char** atts) = 0;
  virtual void EndElement(XmlParseContext* context, const char* name) = 0;
  virtual void CharacterData(XmlParseContext* context, const char* text, int len) = 0;
  virtual void Error(XmlParseContext* context, XML_Error code) = 0;
};

class XmlParser {
 public:
  // Deeper nesting is refused: trees are copied, printed and destroyed
  // recursively, and a peer must not be able to exhaust a thread's stack.
  static constexpr int kMaxDepth = 256;
  // Pieces smaller than this are gathered before expat sees them, unless
  // they end a piece of markup: every call into expat has a fixed cost, and
  // a peer that sends a byte at a time would otherwise multiply it.
  static constexpr size_t kMinFeedBytes = 4096;

  explicit XmlParser(XmlParseHandler* handler);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Feeds the next piece of the document, split anywhere. Returns false once
  // the input is not acceptable; the handler's Error has then been called
  // exactly once and all further input is refused until Reset. A name or a
  // tag longer than XmlTokenScanner allows is not acceptable.
  //
  // expat (before 2.6) scans an unfinished token again from its start on
  // every call, so a token trickled in byte by byte would cost the square of
  // its length. Pieces are therefore held back while they end no piece of
  // markup and are smaller than what expat already holds: the work stays in
  // proportion to the input, and finished markup (a whole stanza, or a
  // malformed tag) is never held.
  bool Parse(const char* data, size_t len, bool is_final);
  // Ready for a new document.
  void Reset();

  // During a handler call: how many of the bytes given to Parse so far come
  // after the markup that caused the call.
  uint64_t BytesAfterCurrentEvent() const;

  // Parses a whole document into |handler|.
  static bool ParseXml(XmlParseHandler* handler, const std::string& text);

 private:
  class ParseContext : public XmlParseContext {
   public:
    explicit ParseContext(XmlParser* parser) : parser_(parser) {}
    QName ResolveQName(const char* qname, bool is_attr) override;
    void RaiseError(XML_Error code) override;
    XML_Error RaisedError() const { return raised_; }
    XmlnsStack& Stack() { return xmlns_stack_; }
    // A top-level element (the stream's, or a stanza) begins: the names it
    // asks for are expected in the order the last one asked for them.
    void BeginTopLevelElement() { next_recent_ = 0; }
    void Reset();

   private:
    // Fills |key| with what tells a name of |length| (1 or more) bytes
    // from others of its length; false when it is too long to be cached.
    static bool MakeNameKey(const char* name, size_t length, uint64_t key[2]);
    // ResolveQName without the recent names; |ns| and |ns_id| are the
    // namespace an unprefixed |qname| is in.
    QName ResolveUnrecent(const char* qname, const std::string* ns, uint64_t ns_id,
                          size_t* unprefixed_length);
    // A name with a prefix, |colon| pointing at its colon.
    QName ResolvePrefixed(const char* qname, const char* colon);
    // The name |local| in the namespace numbered |ns_id| (text |ns|, null
    // for the empty namespace), from the cache when it was resolved lately.
    // |key| is MakeNameKey's for the local name.
    QName CachedLookUp(uint64_t ns_id, const std::string* ns, std::string_view local,
                       const uint64_t key[2]);

    // Names resolved lately, by namespace number and local name: a stream
    // repeats a few dozen names endlessly, and the shared table costs a hash
    // of the name and comparisons of both texts every time.
    // Sets of kCachedWays, chosen by the top bits of a hash. Three names of
    // a stanza meeting in one set of two would push one another out on
    // every stanza: there are several times more sets than a stream has
    // names.
    static constexpr int kCachedNameSetBits = 7;
    static constexpr size_t kCachedNames = size_t{1} << kCachedNameSetBits;
    static constexpr int kCachedWays = 2;
    static constexpr size_t kCachedNameBytes = 16;
    struct CachedName {
      uint64_t ns_id = 0;
      uint64_t local[2] = {0, 0};  // MakeNameKey's key
      size_t length = 0;           // 0 in an unused slot
      QName name;
    };

    // Out of line, so that the cache's hits stay small enough to inline.
    [[gnu::noinline]] static QName LookUpUncached(const std::string* ns, std::string_view local);
    [[gnu::noinline]] static QName CacheMiss(CachedName* set, uint64_t ns_id,
                                             const std::string* ns, std::string_view local,
                                             const uint64_t key[2]);

    // The unprefixed names the current top-level element asked for, by the
    // order of asking; each was asked for at the same place in the last
    // one. A stream's stanzas mostly repeat a few shapes, and a name that
    // matches its place's byte by byte needs neither its length nor the
    // cache. Slots keep what they held before, and are checked in full.
    static constexpr size_t kRecentNames = 32;
    struct RecentName {
      uint64_t ns_id = 0;
      size_t length = 0;  // 0 in an unused slot
      char text[kCachedNameBytes] = {};
      QName name;
    };

    XmlParser* parser_;
    XmlnsStack xmlns_stack_;
    XML_Error raised_ = XML_ERROR_NONE;
    size_t next_recent_ = 0;
    RecentName recent_[kRecentNames];
    CachedName names_[kCachedNames][kCachedWays];
  };

  void InstallHandlers();
  // Hands |len| bytes to expat; a failure is raised on the context.
  void Feed(const char* data, size_t len, bool is_final);
  // Scans and feeds a piece that goes to expat whole; the scan of what
  // certainly passes no bound waits until expat has finished with it.
  void ScanAndFeed(const char* data, size_t len);
  void OnStartElement(const char* name, const char** atts);
  void OnEndElement(const char* name);
  void OnCharacterData(const char* text, int len);
  void OnXmlDecl(const char* version, const char* encoding, int standalone);
  void OnStartDoctype();

  static void StartElementCallback(void* user, const char* name, const char** atts);
  static void EndElementCallback(void* user, const char* name);
  static void CharacterDataCallback(void* user, const char* text, int len);
  static void XmlDeclCallback(void* user, const char* version, const char* encoding,
                              int standalone);
  static void StartDoctypeCallback(void* user, const char* name, const char* sysid,
                                   const char* pubid, int has_internal_subset);

  ParseContext context_;
  XML_Parser expat_;
  XmlParseHandler* handler_;
  bool error_sent_ = false;
  int depth_ = 0;
  XmlTokenScanner scanner_;
  // Bytes given to Parse since the document began, and those of them that
  // went on to expat; the rest wait in |held_|.
  uint64_t given_ = 0;
  uint64_t fed_ = 0;
  std::string held_;
  // What expat keeps of an unfinished token, to scan again on the next call.
  uint64_t expat_pending_ = 0;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XML_PARSER_H_
