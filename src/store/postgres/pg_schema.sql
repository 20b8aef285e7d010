-- The product table in a shared PostgreSQL database: the columns of schema.sql, and then
-- append_order, which keeps the order of appending that PostgreSQL does not keep of its own.
-- The names are unquoted, so that a report's "select Number from zevaro_com_base" finds them.
CREATE TABLE zevaro_com_base (Number INTEGER, Category VARCHAR(255), Maker VARCHAR(255), Name VARCHAR(255), ImageFile VARCHAR(255), Summary VARCHAR(255), PageText TEXT, append_order BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY);
