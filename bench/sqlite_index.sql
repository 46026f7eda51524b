-- The exact query workload in SQLite, step 2: the index that answers a query
-- from the regions meeting its square, each over its interval's timestamps,
-- without reading the table (it covers the airplane too).
CREATE INDEX stream_region_t ON stream(region, t, airplane);
ANALYZE;
