CREATE TABLE zevaro_com_base (Number INTEGER, Category VARCHAR(255), Maker VARCHAR(255), Name VARCHAR(255), ImageFile VARCHAR(255), Summary VARCHAR(255), PageText TEXT);
