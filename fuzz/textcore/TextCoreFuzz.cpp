// Feeds arbitrary bytes to the evaluator, the hex scanner and the date
// parser. Besides the sanitizers, it checks the invariants callers rely on.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plat/text/Calendar.h"
#include "plat/text/Expression.h"
#include "plat/text/Scanner.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void scanAll(std::string_view text, bool symbols) {
    plat::text::Scanner s(text);
    if (symbols) s.setCharactersToBeSkipped(plat::text::isUnicodeSymbol);
    const std::size_t length = plat::text::utf16Length(text);
    std::size_t last = s.location();
    // Every successful scan consumes at least one digit, so this terminates.
    while (s.scanHexInt()) {
        check(s.location() > last && s.location() <= length);
        last = s.location();
    }
    check(s.location() == last);  // a failed scan restores the position
    s.setLocation(SIZE_MAX);
    check(s.location() == length && s.isAtEnd());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = plat::text::evaluateArithmetic(text)) check(std::isfinite(*v));
    scanAll(text, false);
    scanAll(text, true);
    if (size <= 32) (void)plat::text::parseDate(text, "Europe/Berlin");
    return 0;
}
