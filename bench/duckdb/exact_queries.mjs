// The exact query workload in DuckDB: loads the sorted position stream and the
// region file, builds an index, and answers every query of the query file
// with one COUNT(DISTINCT airplane), checking each answer against the one the
// query file carries.
//
// usage: node exact_queries.mjs STREAM REGIONS QUERIES THREADS [DATABASE]
//
// DATABASE: ':memory:' (the default) or the path of a database file, which
// must not exist yet: the tables are then written to it, as a user keeping
// the data would.
//
// Prints one line "load=<s> index=<s> query=<s>" (seconds, wall clock) and
// ends with status 1 when an answer differs, naming the query.

import { existsSync, readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const [stream, regions, queries, threads, database = ':memory:'] = process.argv.slice(2);
if (!threads) {
  console.error('usage: node exact_queries.mjs STREAM REGIONS QUERIES THREADS [DATABASE]');
  process.exit(2);
}
if (database !== ':memory:' && existsSync(database)) {
  console.error(`exact_queries.mjs: ${database} exists already; give a new database file`);
  process.exit(2);
}

const quote = (path) => `'${path.replaceAll("'", "''")}'`;
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

const instance = await DuckDBInstance.create(database, { threads: String(threads) });
const db = await instance.connect();

let start = process.hrtime.bigint();
await db.run(`CREATE TABLE stream AS SELECT * FROM read_csv(${quote(stream)}, delim = ' ',
    header = false, columns = {'t': 'INTEGER', 'region': 'INTEGER', 'airplane': 'INTEGER',
    'weight': 'INTEGER'})`);
await db.run(`CREATE TABLE regions AS SELECT * FROM read_csv(${quote(regions)}, delim = ' ',
    header = false, columns = {'id': 'INTEGER', 'xlo': 'DOUBLE', 'xhi': 'DOUBLE',
    'ylo': 'DOUBLE', 'yhi': 'DOUBLE'})`);
const load = seconds(start);

start = process.hrtime.bigint();
await db.run('CREATE INDEX stream_region_t ON stream(region, t)');
const index = seconds(start);

const lines = readFileSync(queries, 'utf8').split('\n').filter((line) => line.trim() !== '');
start = process.hrtime.bigint();
const answers = [];
for (const line of lines) {
  const [xlo, xhi, ylo, yhi, first, last] = line.trim().split(/\s+/);
  const reader = await db.runAndReadAll(`SELECT COUNT(DISTINCT s.airplane) FROM stream s
      JOIN regions r ON s.region = r.id
      WHERE s.t BETWEEN ${first} AND ${last}
        AND r.xlo <= ${xhi} AND r.xhi >= ${xlo} AND r.ylo <= ${yhi} AND r.yhi >= ${ylo}`);
  answers.push(Number(reader.getRows()[0][0]));
}
const query = seconds(start);

let wrong = 0;
lines.forEach((line, q) => {
  const expected = Number(line.trim().split(/\s+/)[6]);
  if (answers[q] !== expected) {
    console.error(`query ${q + 1}: DuckDB counts ${answers[q]}, the query file says ${expected}`);
    ++wrong;
  }
});
console.log(`load=${load.toFixed(3)} index=${index.toFixed(3)} query=${query.toFixed(3)}`);
process.exit(wrong > 0 ? 1 : 0);
