-- What depends on the columns of CLIENTES, and data that an altered column
-- would not hold. See ../README.md ("The fixture Riscos") for what each
-- catalog query answers here.

-- The user tables, with their data. Text compares as SQL Server's does.
CREATE TABLE CIDADES (
  NOME VARCHAR(30) COLLATE CI_AS NOT NULL PRIMARY KEY
);
CREATE TABLE CLIENTES (
  ID INT NOT NULL PRIMARY KEY,
  CODIGO VARCHAR(20) COLLATE CI_AS,
  NOME NVARCHAR(60) COLLATE CI_AS,
  VALOR DECIMAL(12, 2),
  FOTO VARBINARY(200),
  CIDADE VARCHAR(30) COLLATE CI_AS,
  DESCONTO NUMERIC(14, 3) GENERATED ALWAYS AS (ROUND(VALOR * 0.9, 3))
);
CREATE TABLE PEDIDOS (
  NUMERO INT NOT NULL PRIMARY KEY,
  CLIENTE INT
);

INSERT INTO CIDADES (NOME) VALUES ('Olinda'), ('Recife');
INSERT INTO CLIENTES (ID, CODIGO, NOME, VALOR, FOTO, CIDADE) VALUES
  (1, '123', 'Ana', 10.00, zeroblob(50), 'Recife'),
  (2, 'ABC', NULL, 1234567.89, zeroblob(150), 'Olinda'),
  (3, '12.5', 'Maria Aparecida dos Santos Figueiredo Lima', 99.95, NULL, 'Recife'),
  (4, ' 42 ', 'Bruno' || printf('%40s', ''), -2500000.50, zeroblob(100), 'Recife'),
  (5, '', 'José da Silva Xavier Cavalcanti de Albuquerque', 0.05, NULL, NULL),
  (6, NULL, 'Carla', NULL, NULL, 'Olinda'),
  (7, '99999999999', 'Pedro', 123.40, NULL, NULL),
  (8, '12345678901234', 'Otávio', 5.00, zeroblob(101), 'Recife');
INSERT INTO PEDIDOS (NUMERO, CLIENTE) VALUES (1, 1), (2, 1), (3, 4);

-- The catalog, as SQL Server 2005 and later show it through the compatibility views.
INSERT INTO sysobjects (name, id, xtype, parent_obj, standin_schemabound) VALUES
  ('CLIENTES', 101, 'U ', 0, 0),
  ('PEDIDOS', 102, 'U ', 0, 0),
  ('CIDADES', 103, 'U ', 0, 0),
  ('ARQUIVO', 107, 'U ', 0, 0),
  ('VW_CLIENTES_VALOR', 104, 'V ', 0, 1),
  ('VW_CLIENTES', 105, 'V ', 0, 0),
  ('FN_MAIOR_VALOR', 106, 'FN', 0, 1),
  ('PK_CLIENTES', 111, 'PK', 101, 0),
  ('UQ_CLIENTES_CODIGO', 112, 'UQ', 101, 0),
  ('CK_CLIENTES_VALOR', 113, 'C ', 101, 0),
  ('FK_CLIENTES_CIDADES', 114, 'F ', 101, 0),
  ('PK_PEDIDOS', 115, 'PK', 102, 0),
  ('FK_PEDIDOS_CLIENTES', 116, 'F ', 102, 0),
  ('PK_CIDADES', 117, 'PK', 103, 0);

INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable, iscomputed) VALUES
  (101, 'ID', 1, 56, 4, 10, 0, 0, 0),
  (101, 'CODIGO', 2, 167, 20, 20, NULL, 1, 0),
  (101, 'NOME', 3, 231, 120, 60, NULL, 1, 0),
  (101, 'VALOR', 4, 106, 9, 12, 2, 1, 0),
  (101, 'FOTO', 5, 165, 200, 200, NULL, 1, 0),
  (101, 'CIDADE', 6, 167, 30, 30, NULL, 1, 0),
  (101, 'DESCONTO', 7, 108, 9, 14, 3, 1, 1),
  (102, 'NUMERO', 1, 56, 4, 10, 0, 0, 0),
  (102, 'CLIENTE', 2, 56, 4, 10, 0, 1, 0),
  (103, 'NOME', 1, 167, 30, 30, NULL, 0, 0),
  -- ARQUIVO is in the catalog only: reading it is refused (208).
  (107, 'TEXTO', 1, 167, 20, 20, NULL, 1, 0),
  (107, 'NOTA', 2, 167, 20, 20, NULL, 1, 0);

-- Definitions: a CHECK constraint's by its id, a computed column's by its
-- table's id and number = its colid, views' and functions' by their ids.
INSERT INTO syscomments (id, colid, number, text) VALUES
  (113, 1, 0, '(abs([VALOR])<(10000000))'),
  (101, 1, 7, '([VALOR]*(0.9))'),
  (104, 1, 0, 'CREATE VIEW dbo.VW_CLIENTES_VALOR WITH SCHEMABINDING AS SELECT ID, NOME, VALOR FROM dbo.CLIENTES'),
  (105, 1, 0, 'CREATE VIEW VW_CLIENTES AS SELECT NOME, CIDADE FROM CLIENTES'),
  (106, 1, 0, 'CREATE FUNCTION dbo.FN_MAIOR_VALOR() RETURNS DECIMAL(12, 2) WITH SCHEMABINDING AS '
              || 'BEGIN RETURN (SELECT MAX(VALOR) FROM dbo.CLIENTES) END');

-- Indexes and statistics; status bits: 2 unique, 16 clustered, 64 statistics,
-- 2048 primary key, 4096 unique constraint, 8388608 auto-created statistics.
-- PEDIDOS is a heap (indid 0) with a nonclustered primary key.
INSERT INTO sysindexes (id, indid, name, status, rows) VALUES
  (101, 1, 'PK_CLIENTES', 2066, (SELECT COUNT(*) FROM CLIENTES)),
  (101, 2, 'UQ_CLIENTES_CODIGO', 4098, (SELECT COUNT(*) FROM CLIENTES)),
  (101, 3, 'IX_CLIENTES_NOME', 0, (SELECT COUNT(*) FROM CLIENTES)),
  (101, 4, 'ST_CLIENTES_VALOR', 64, 0),
  (101, 5, '_WA_Sys_00000006_00000065', 8388672, 0),
  (102, 0, NULL, 0, (SELECT COUNT(*) FROM PEDIDOS)),
  (102, 2, 'PK_PEDIDOS', 2050, (SELECT COUNT(*) FROM PEDIDOS)),
  (103, 1, 'PK_CIDADES', 2066, (SELECT COUNT(*) FROM CIDADES));

INSERT INTO sysindexkeys (id, indid, colid, keyno) VALUES
  (101, 1, 1, 1),
  (101, 2, 2, 1),
  (101, 3, 3, 1), (101, 3, 6, 2),
  (101, 4, 4, 1),
  (101, 5, 6, 1),
  (102, 2, 1, 1),
  (103, 1, 1, 1);

-- CLIENTES.CIDADE refers to CIDADES.NOME; PEDIDOS.CLIENTE to CLIENTES.ID.
INSERT INTO sysforeignkeys (constid, fkeyid, fkey, rkeyid, rkey, keyno) VALUES
  (114, 101, 6, 103, 1, 1),
  (116, 102, 2, 101, 1, 1);

-- Column dependencies: the schema-bound view on ID, NOME and VALOR, the
-- schema-bound function on VALOR, the plain view on NOME and CIDADE, and the
-- CHECK constraint on VALOR.
INSERT INTO sysdepends (id, depid, depnumber) VALUES
  (104, 101, 1), (104, 101, 3), (104, 101, 4),
  (106, 101, 4),
  (105, 101, 3), (105, 101, 6),
  (113, 101, 4);
