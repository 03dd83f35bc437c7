-- A server of SQL Server 2005 and later, catalogs as a DBA has them today:
-- Amostra (schemas, alias, CLR and MAX types, identities, defaults) and
-- Sensivel (a case-sensitive collation). See ../README.md.
INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES
  ('master', 1, 0, 150),
  ('tempdb', 2, 0, 150),
  ('model', 3, 0, 150),
  ('msdb', 4, 0, 150),
  ('Amostra', 5, 0, 150),
  ('Sensivel', 6, 0, 150);
