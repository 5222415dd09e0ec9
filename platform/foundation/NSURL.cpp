/*
 * Keeps a URL as one string and works out its parts on demand. The two factories set that string,
 * one by checking a finished URL and the other by escaping a file path, and the accessors
 * dereference it without a null check. The scheme, host and path are found by scanning from the
 * scheme's colon, so nothing is cached. The path is the part that is unescaped, which undoes the
 * escaping done for file paths.
 */
#include <Foundation/NSURL.h>

#include <cctype>

namespace {

// Accepts the percent sign, so text that is already escaped passes; whether two hex digits follow
// is not checked.
bool urlCharacter(unsigned char c) {
    if (std::isalnum(c)) return true;
    static const char allowed[] = "-._~:/?#[]@!$&'()*+,;=%";
    for (const char* p = allowed; *p; ++p)
        if (*p == c) return true;
    return false;
}

// The end of the scheme ("https" in "https://..."), or npos when there is none.
size_t schemeEnd(const std::string& s) {
    size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
        return std::string::npos;
    // A colon further along does not make a scheme: in "a/b:c" the slash ends the search with
    // npos.
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string::npos;
    }
    return colon;
}

}  // namespace

NSURLRef NSURL::URLWithString(const NSString* string) {
    if (!string || string->str().empty()) return nullptr;
    // Unacceptable characters refuse the whole string and are not escaped, so a space gives null.
    for (unsigned char c : string->str())
        if (!urlCharacter(c)) return nullptr;
    auto url = objc::make<NSURL>();
    url->string_ = NSString::string(string->str());
    return url;
}

NSURLRef NSURL::fileURLWithPath(const NSString* path) {
    if (!path || path->str().empty()) return nullptr;
    std::string escaped = "file://";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path->str()) {
        // These three are legal in a URL but would change the meaning of a path: path() stops at ?
        // and #, and decodes after a percent sign. They are escaped so that the name survives the
        // return trip.
        if (urlCharacter(c) && c != '%' && c != '?' && c != '#') escaped += static_cast<char>(c);
        else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    auto url = objc::make<NSURL>();
    url->string_ = NSString::string(escaped);
    return url;
}

NSStringRef NSURL::scheme() const {
    size_t end = schemeEnd(string_->str());
    return end == std::string::npos ? nullptr : NSString::string(string_->str().substr(0, end));
}

NSStringRef NSURL::host() const {
    const std::string& s = string_->str();
    size_t end = schemeEnd(s);
    // Without "//" after the scheme there is no authority, so "mailto:x" has no host.
    if (end == std::string::npos || s.compare(end, 3, "://") != 0) return nullptr;
    size_t start = end + 3;
    size_t stop = s.find_first_of("/?#", start);
    std::string authority = s.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    // User information goes before the port is cut, because it may contain a colon itself:
    // "u:p@h:80" becomes "h:80" and then "h".
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (size_t colon = authority.rfind(':'); colon != std::string::npos) authority = authority.substr(0, colon);
    return NSString::string(authority);
}

NSStringRef NSURL::path() const {
    const std::string& s = string_->str();
    size_t end = schemeEnd(s);
    size_t start = end == std::string::npos ? 0 : end + 1;
    // Skips the authority. start may equal the length when the colon is the last character, which
    // compare and substr accept.
    if (s.compare(start, 2, "//") == 0) {
        start = s.find('/', start + 2);
        if (start == std::string::npos) return NSString::string("");
    }
    // The query and fragment are cut before decoding, so an escaped question mark, %3F, stays in
    // the path.
    size_t stop = s.find_first_of("?#", start);
    std::string raw = s.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Both digits are checked first, as stoi throws when it finds none. An incomplete escape
        // such as a final "%4" is copied as it is.
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            // Decodes one byte at a time, so the escaped bytes of a multi-byte UTF-8 character
            // come back together in order.
            out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return NSString::string(out);
}

bool NSURL::isFileURL() const { return string_->hasPrefix("file:"); }

void NSURL::registerMessages(Class c) {
    // Factories go on the metaclass and accessors on the class itself.
    Class meta = object_getClass(reinterpret_cast<id>(c));
    objc::addFunction(
        meta, "URLWithString:", +[](id, SEL, id s) -> id {
            return objc::autoreleased(NSURL::URLWithString(objc::cast<NSString>(s)));
        });
    objc::addFunction(
        meta, "fileURLWithPath:", +[](id, SEL, id s) -> id {
            return objc::autoreleased(NSURL::fileURLWithPath(objc::cast<NSString>(s)));
        });
    objc::addFunction(
        c, "absoluteString", +[](id self, SEL) -> id { return static_cast<NSURL*>(self)->absoluteString(); });
    objc::addFunction(
        c, "description", +[](id self, SEL) -> NSString* { return static_cast<NSURL*>(self)->absoluteString(); });
    objc::addFunction(
        c, "scheme", +[](id self, SEL) -> id { return objc::autoreleased(static_cast<NSURL*>(self)->scheme()); });
    objc::addFunction(
        c, "host", +[](id self, SEL) -> id { return objc::autoreleased(static_cast<NSURL*>(self)->host()); });
    objc::addFunction(
        c, "path", +[](id self, SEL) -> id { return objc::autoreleased(static_cast<NSURL*>(self)->path()); });
    objc::addMethod<&NSURL::isFileURL>(c, "isFileURL");
    // Copying retains the same object and gives the caller its own reference.
    objc::addFunction(
        c, "copy", +[](id self, SEL) -> id { return objc_retain(self); });
}

MV_OBJC_IMPLEMENT(NSURL, NSObject, &NSURL::registerMessages)

namespace {
struct RegisterURL {
    RegisterURL() { (void)NSURL::class_(); }
} registerURL;
}  // namespace
