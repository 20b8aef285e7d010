/*
 * Compares a record as stored with the same record fetched again and turns each differing column
 * into a ChangeLine holding the old and new value. The six texts are compared as bytes; the
 * picture is compared by its sha256 digest, and its value is given as its size and digest.
 */
#include "harvest/record_changes.h"

#include <array>
#include <string>

namespace harvester {

namespace {

// Only the page text column passes true, so an empty page text becomes no value while other empty
// texts stay empty strings.
std::optional<ByteString> value_of(const ByteString& text, bool empty_is_none)
{
    if (empty_is_none && text.empty())
        return std::nullopt;
    return text;
}

std::optional<ByteString> value_of(const std::optional<FileNote>& note)
{
    if (!note)
        return std::nullopt;
    return picture_value(*note);
}

} // namespace

ByteString picture_value(const FileNote& note)
{
    // For a size of 48213 and a digest d, this gives "48213 bytes, sha256 d".
    return std::to_string(note.size) + " bytes, sha256 " + note.sha256;
}

std::vector<ChangeLine> changed_columns(const ProductRecord& before,
                                        const std::optional<FileNote>& picture_before,
                                        const ProductRecord& after,
                                        const std::optional<FileNote>& picture_after)
{
    // The order here must follow change_columns indices 0 to 5, since the column is taken by
    // index; the picture uses index 6.
    const std::array<std::pair<const ByteString*, const ByteString*>, 6> texts = {{
        {&before.category, &after.category},
        {&before.maker, &after.maker},
        {&before.name, &after.name},
        {&before.image_file, &after.image_file},
        {&before.summary, &after.summary},
        {&before.page_text, &after.page_text},
    }};
    std::vector<ChangeLine> lines;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const bool page_text = i == texts.size() - 1;
        if (*texts[i].first == *texts[i].second)
            continue;
        ChangeLine line;
        line.column = change_columns[i];
        line.old_value = value_of(*texts[i].first, page_text);
        line.new_value = value_of(*texts[i].second, page_text);
        lines.push_back(std::move(line));
    }
    // Only digests are compared, so a size change alone gives no line; a picture on one side only
    // differs from none.
    const std::optional<std::string> old_digest =
        picture_before ? std::optional(picture_before->sha256) : std::nullopt;
    const std::optional<std::string> new_digest =
        picture_after ? std::optional(picture_after->sha256) : std::nullopt;
    if (old_digest != new_digest) {
        ChangeLine line;
        line.column = change_columns[6];
        line.old_value = value_of(picture_before);
        line.new_value = value_of(picture_after);
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace harvester
