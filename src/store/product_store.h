#pragma once

#include "store/product_record.h"

#include <cstdint>
#include <memory>
#include <string>

namespace harvester {

// The product table zevaro_com_base in the SQLite file zevaro.mdb of the working directory.
// The store never creates the file. Constructing a store opens nothing; every operation opens
// what it needs and fails with SQLite's message when the file or the table is not usable.
class ProductStore {
public:
    static constexpr const char* default_database = "zevaro.mdb";
    static constexpr const char* table = "zevaro_com_base";

    explicit ProductStore(std::string database_path = default_database);
    ~ProductStore();
    ProductStore(const ProductStore&) = delete;
    ProductStore& operator=(const ProductStore&) = delete;

    // The Number of the row appended last, plus 1; 1 instead of 0.
    std::int32_t next_number();
    // All seven values or nothing, committed before it returns.
    void append_record(const ProductRecord& record);

    // Releases the connection; the next operation opens it again.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace harvester
