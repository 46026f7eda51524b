-- The exact query workload in SQLite, step 1: load the sorted position stream
-- and the region file (both blank-separated text) into two tables.
-- Run from the directory that holds stream.sts and regions.txt.
CREATE TABLE stream(t INTEGER, region INTEGER, airplane INTEGER, weight INTEGER);
CREATE TABLE regions(id INTEGER PRIMARY KEY, xlo REAL, xhi REAL, ylo REAL, yhi REAL);
.mode list
.separator " "
.import stream.sts stream
.import regions.txt regions
