-- collation: Latin1_General_CS_AS
-- A case-sensitive database: Clientes and CLIENTES are two tables, and names
-- in the catalog, schemas and parameters compare with their letter case.
-- SQLite's table names ignore case, so only Clientes holds data; reading
-- CLIENTES is refused (208), as reading any name in the wrong case is.

CREATE TABLE Clientes (
  Codigo INT NOT NULL,
  Nome VARCHAR(40) COLLATE CS_AS,
  Ativo INT NOT NULL DEFAULT 0
);
INSERT INTO Clientes (Codigo, Nome, Ativo) VALUES (1, 'Ana', 1), (2, 'ana', 0), (3, 'ANA', 1);

INSERT INTO sysobjects (name, id, xtype, parent_obj) VALUES
  ('Clientes', 201, 'U ', 0),
  ('CLIENTES', 202, 'U ', 0),
  ('df_Clientes_Ativo', 203, 'D ', 201),
  ('Longa', 204, 'U ', 0),
  ('df_Longa_Texto', 205, 'D ', 204);

INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable, status, cdefault) VALUES
  (201, 'Codigo', 1, 56, 4, 10, 0, 0, 0, 0),
  (201, 'Nome', 2, 167, 40, 40, NULL, 1, 8, 0),
  (201, 'Ativo', 3, 56, 4, 10, 0, 0, 0, 203),
  (202, 'CODIGO', 1, 56, 4, 10, 0, 0, 0, 0),
  (204, 'Texto', 1, 167, 8000, 8000, NULL, 0, 0, 205);

-- Longa.Texto's default is 4,500 characters long: more than nvarchar(4000).
INSERT INTO syscomments (id, colid, text) VALUES
  (203, 1, '((0))'),
  (205, 1, '(''' || replace(hex(zeroblob(2248)), '0', 'x') || ''')');

INSERT INTO sysindexes (id, indid, name, status, rows) VALUES
  (201, 0, NULL, 0, (SELECT COUNT(*) FROM Clientes)),
  (202, 0, NULL, 0, 0),
  (204, 0, NULL, 0, 0);
