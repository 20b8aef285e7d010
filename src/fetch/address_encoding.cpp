/*
 * Writes each blank, control byte and DEL in an address as a percent escape and keeps every other
 * byte.
 */
#include "fetch/address_encoding.h"

namespace harvester::page_fetcher {

ByteString encode_blanks_and_controls(const ByteString& address)
{
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    ByteString encoded;
    encoded.reserve(address.size());
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        // Both hex digits come from the byte's two halves: a tab, 0x09, becomes "%09".
        if (byte <= 0x20 || byte == 0x7F) {
            encoded += '%';
            encoded += hex_digits[byte >> 4];
            encoded += hex_digits[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

} // namespace harvester::page_fetcher
