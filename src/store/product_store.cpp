/*
 * Keeps the database path given at construction. next_number gives 1, while appending a record and
 * closing do nothing.
 */
#include "store/product_store.h"

namespace harvester {

// Placeholder until the SQLite store lands.
struct ProductStore::Impl {
    std::string path;
};
ProductStore::ProductStore(std::string database_path) : impl_(new Impl{std::move(database_path)}) {}
ProductStore::~ProductStore() = default;
std::int32_t ProductStore::next_number() { return 1; }
void ProductStore::append_record(const ProductRecord&) {}
void ProductStore::close() {}

} // namespace harvester
