-- The server of the risk-analysis fixture: Riscos beside the system databases.
-- A folder of its own, so that the databases of ../fixtures stay as they are.
INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES
  ('master', 1, 0, 150),
  ('tempdb', 2, 0, 150),
  ('model', 3, 0, 150),
  ('msdb', 4, 0, 150),
  ('Riscos', 5, 0, 150);
