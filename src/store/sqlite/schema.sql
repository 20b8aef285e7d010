-- Pages of 16 KB: a record's page text of tens of kilobytes then takes a few pages, not a
-- dozen, which halves the work of writing it. Only a new file can be given its page size.
PRAGMA page_size=16384;
CREATE TABLE zevaro_com_base (Number INTEGER, Category VARCHAR(255), Maker VARCHAR(255), Name VARCHAR(255), ImageFile VARCHAR(255), Summary VARCHAR(255), PageText TEXT);
