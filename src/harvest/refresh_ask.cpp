#include "harvest/refresh_ask.h"

namespace harvester {

namespace {

page_fetcher::Validators validators_of(const FileValidators& noted)
{
    return {noted.etag, noted.last_modified};
}

} // namespace

std::optional<RefreshAsk> RefreshAsk::of(const JournalRecord& stored)
{
    // Without the picture's address a page left as it was would not say which picture it names.
    if (!stored.picture_address)
        return std::nullopt;
    return RefreshAsk{validators_of(stored.page_validators),
                      validators_of(stored.picture_validators), *stored.picture_address};
}

RefreshAsk::Picture RefreshAsk::picture_at(const ByteString& address) const
{
    // The validators are those of the old address's answer: another address is another file.
    if (address != picture_address)
        return Picture::fetch;
    return picture.empty() ? Picture::keep : Picture::ask;
}

} // namespace harvester
