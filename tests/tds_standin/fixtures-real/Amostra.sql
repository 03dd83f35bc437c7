-- collation: SQL_Latin1_General_CP1_CI_AS
-- A database as SQL Server 2005 and later shows it: tables in four schemas
-- (one name in two of them), alias and CLR types, sysname, MAX types,
-- identities of every kind, defaults as 2005 stores their texts, an included
-- index column, user and auto-created statistics, and a schema-bound view
-- known only to sys.sql_expression_dependencies. ../README.md lists the ids.

INSERT INTO "sys.schemas" (name, schema_id, principal_id) VALUES
  ('Vendas', 5, 1),
  ('Pessoas', 6, 1),
  ('Vendas 2024', 7, 1);

-- Alias types: the base type's xtype, xusertype from 257.
INSERT INTO systypes (name, xtype, xusertype, length, prec, scale) VALUES
  ('CPF', 175, 257, 11, 11, NULL),
  ('Flag', 104, 258, 1, 1, 0),
  ('NomeCurto', 231, 259, 100, 50, NULL);

-- The user tables, with their data. A table of a schema other than dbo is a
-- SQLite table named "schema.table". MAX, CLR and xml columns hold text or blobs.
CREATE TABLE TIPOS (
  ID INT NOT NULL PRIMARY KEY,
  NOME NVARCHAR(60) COLLATE CI_AS,
  LOGIN NVARCHAR(128) COLLATE CI_AS NOT NULL,
  DOC CHAR(11) COLLATE CI_AS,
  ATIVO BIT NOT NULL DEFAULT 1,
  APELIDO NVARCHAR(50) COLLATE CI_AS,
  "NO" BLOB,
  FORMA BLOB,
  LOCAL BLOB,
  TEXTO TEXT COLLATE CI_AS,
  NTEXTO TEXT COLLATE CI_AS,
  DADOS BLOB,
  XMLDOC TEXT,
  DIA DATE,
  HORA TIME,
  MOMENTO DATETIME2,
  FUSO DATETIMEOFFSET,
  NOTAS TEXT COLLATE CI_AS,
  PRECO MONEY NOT NULL DEFAULT 0,
  TAXA SMALLMONEY NOT NULL DEFAULT 0,
  FATOR REAL,
  CHAVE UNIQUEIDENTIFIER NOT NULL,
  VERSAO BLOB NOT NULL,
  DESCONTO NUMERIC(14, 3) GENERATED ALWAYS AS (ROUND(PRECO * 0.9, 3)),
  CRIADO DATETIME,
  SITUACAO CHAR(1) COLLATE CI_AS NOT NULL DEFAULT 'A',
  SENHA VARCHAR(10) COLLATE CI_AS NOT NULL
);
INSERT INTO TIPOS (ID, NOME, LOGIN, DOC, ATIVO, APELIDO, TEXTO, NTEXTO, DADOS, XMLDOC, DIA, HORA, MOMENTO, FUSO,
                   NOTAS, PRECO, TAXA, FATOR, CHAVE, VERSAO, CRIADO, SITUACAO, SENHA) VALUES
  (1, 'Ana', 'ana', '12345678901', 1, 'Aninha', 'texto', 'ação', X'0102', '<a/>', '2024-02-29',
   '10:20:30.1234567', '2024-02-29 10:20:30.123', '2024-02-29 10:20:30.1234567 -03:00', 'nota', 10.5, 0.25, 1.5,
   '6F9619FF-8B86-D011-B42D-00C04FC964FF', X'00000000000007D1', '2024-02-29 10:20:30.123', 'A', 'abc123'),
  (2, 'Maria Aparecida dos Santos Figueiredo Lima de Albuquerque', 'maria', NULL, 0, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL, NULL, NULL, NULL, 1234.5678, 12.5, NULL, '7C9E6679-7425-40DE-944B-E07FC1F90AE7',
   X'00000000000007D2', '2023-12-31 23:59:59.997', 'A', '1234567890'),
  (3, NULL, 'sem_nome', NULL, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, NULL,
   '00000000-0000-0000-0000-000000000001', X'00000000000007D3', NULL, 'I', 'x'),
  (4, 'José da Silva Xavier Cavalcanti de Albuquerque', 'jose', '98765432100', 1, 'Zé', NULL, NULL, NULL, NULL,
   NULL, NULL, NULL, NULL, NULL, 99.99, 1, 0.5, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', X'00000000000007D4',
   NULL, 'A', 'senha');

CREATE TABLE ID_TINY (ID TINYINT NOT NULL, DESCR VARCHAR(20) COLLATE CI_AS);
CREATE TABLE ID_SMALL (ID SMALLINT NOT NULL, DESCR VARCHAR(20) COLLATE CI_AS);
CREATE TABLE ID_BIG (ID BIGINT NOT NULL, DESCR VARCHAR(20) COLLATE CI_AS);
CREATE TABLE ID_DEC (ID DECIMAL(10, 0) NOT NULL, DESCR VARCHAR(20) COLLATE CI_AS);
CREATE TABLE ID_NUM (ID NUMERIC(12, 0) NOT NULL, DESCR VARCHAR(20) COLLATE CI_AS);
INSERT INTO ID_TINY VALUES (1, 'um'), (2, 'dois');
INSERT INTO ID_SMALL VALUES (1, 'um'), (2, 'dois');
INSERT INTO ID_BIG VALUES (1, 'um'), (2, 'dois');
INSERT INTO ID_DEC VALUES (1, 'um'), (2, 'dois');
INSERT INTO ID_NUM VALUES (1, 'um'), (2, 'dois');

CREATE TABLE CLIENTES (CODIGO INT NOT NULL, NOME VARCHAR(40) COLLATE CI_AS);
INSERT INTO CLIENTES VALUES (1, 'Loja Central'), (2, NULL);

CREATE TABLE "Vendas.CLIENTES" (
  ID INT NOT NULL,
  NOME NVARCHAR(80) COLLATE CI_AS NOT NULL,
  EMAIL VARCHAR(120) COLLATE CI_AS
);
INSERT INTO "Vendas.CLIENTES" VALUES
  (1, 'Ana Souza', 'ana@exemplo.com'),
  (2, 'Bruno', NULL),
  (3, 'Carla Dias', 'carla@exemplo.com');

CREATE TABLE "Pessoas.CONTATOS" (ID INT NOT NULL, FONE VARCHAR(20) COLLATE CI_AS);
INSERT INTO "Pessoas.CONTATOS" VALUES (1, '81 3333-0000');

CREATE TABLE "Vendas 2024.Itens Pedido" (NUMERO INT NOT NULL, "Preço Unitário" DECIMAL(12, 2));
INSERT INTO "Vendas 2024.Itens Pedido" VALUES (1, 10.5), (2, NULL);

-- The catalog. uid is the schema; constraints carry their table's.
INSERT INTO sysobjects (name, id, xtype, parent_obj, uid, standin_schemabound, standin_parent_column) VALUES
  ('TIPOS', 101, 'U ', 0, 1, 0, 0),
  ('ID_TINY', 102, 'U ', 0, 1, 0, 0),
  ('ID_SMALL', 103, 'U ', 0, 1, 0, 0),
  ('ID_BIG', 104, 'U ', 0, 1, 0, 0),
  ('ID_DEC', 105, 'U ', 0, 1, 0, 0),
  ('ID_NUM', 106, 'U ', 0, 1, 0, 0),
  ('CLIENTES', 107, 'U ', 0, 1, 0, 0),
  ('CLIENTES', 108, 'U ', 0, 5, 0, 0),
  ('CONTATOS', 109, 'U ', 0, 6, 0, 0),
  ('Itens Pedido', 110, 'U ', 0, 7, 0, 0),
  ('PK_TIPOS', 111, 'PK', 101, 1, 0, 0),
  ('DF_TIPOS_ATIVO', 112, 'D ', 101, 1, 0, 0),
  ('DF__TIPOS__PRECO__3A4B5C6D', 113, 'D ', 101, 1, 0, 0),
  ('DF_TIPOS_TAXA', 114, 'D ', 101, 1, 0, 0),
  ('DF__TIPOS__CHAVE__4E5F6A7B', 115, 'D ', 101, 1, 0, 0),
  ('DF__TIPOS__CRIADO__5C6D7E8F', 116, 'D ', 101, 1, 0, 0),
  ('DF_TIPOS_SITUACAO', 117, 'D ', 101, 1, 0, 0),
  ('CK_TIPOS_SENHA', 118, 'C ', 101, 1, 0, 27),
  ('FK_CONTATOS_TIPOS', 119, 'F ', 109, 6, 0, 0),
  ('VW_TIPOS_TAXA', 120, 'V ', 0, 1, 1, 0),
  ('QM_ZeroDefault', 130, 'D ', 0, 1, 0, 0);

-- status: 0x80 identity, 0x08 nullable. xusertype: sysname 256, CPF 257, Flag 258,
-- NomeCurto 259, hierarchyid 128, geometry 129, geography 130; NULL is xtype's.
-- MAX types have length and prec -1; xml length -1 and prec 0.
INSERT INTO syscolumns (id, name, colid, xtype, xusertype, length, prec, scale, isnullable, status, cdefault,
                        iscomputed) VALUES
  (101, 'ID', 1, 56, NULL, 4, 10, 0, 0, 128, 0, 0),
  (101, 'NOME', 2, 231, NULL, 120, 60, NULL, 1, 8, 0, 0),
  (101, 'LOGIN', 3, 231, 256, 256, 128, NULL, 0, 0, 0, 0),
  (101, 'DOC', 4, 175, 257, 11, 11, NULL, 1, 8, 0, 0),
  (101, 'ATIVO', 5, 104, 258, 1, 1, 0, 0, 0, 112, 0),
  (101, 'APELIDO', 6, 231, 259, 100, 50, NULL, 1, 8, 0, 0),
  (101, 'NO', 7, 240, 128, 892, 892, NULL, 1, 8, 0, 0),
  (101, 'FORMA', 8, 240, 129, -1, -1, NULL, 1, 8, 0, 0),
  (101, 'LOCAL', 9, 240, 130, -1, -1, NULL, 1, 8, 0, 0),
  (101, 'TEXTO', 10, 167, NULL, -1, -1, NULL, 1, 8, 0, 0),
  (101, 'NTEXTO', 11, 231, NULL, -1, -1, NULL, 1, 8, 0, 0),
  (101, 'DADOS', 12, 165, NULL, -1, -1, NULL, 1, 8, 0, 0),
  (101, 'XMLDOC', 13, 241, NULL, -1, 0, NULL, 1, 8, 0, 0),
  (101, 'DIA', 14, 40, NULL, 3, 10, 0, 1, 8, 0, 0),
  (101, 'HORA', 15, 41, NULL, 5, 16, 7, 1, 8, 0, 0),
  (101, 'MOMENTO', 16, 42, NULL, 7, 23, 3, 1, 8, 0, 0),
  (101, 'FUSO', 17, 43, NULL, 10, 34, 7, 1, 8, 0, 0),
  (101, 'NOTAS', 18, 99, NULL, 16, 1073741823, NULL, 1, 8, 0, 0),
  (101, 'PRECO', 19, 60, NULL, 8, 19, 4, 0, 0, 113, 0),
  (101, 'TAXA', 20, 122, NULL, 4, 10, 4, 0, 0, 114, 0),
  (101, 'FATOR', 21, 59, NULL, 4, 24, NULL, 1, 8, 0, 0),
  (101, 'CHAVE', 22, 36, NULL, 16, 16, NULL, 0, 0, 115, 0),
  (101, 'VERSAO', 23, 189, NULL, 8, 8, NULL, 0, 0, 0, 0),
  (101, 'DESCONTO', 24, 108, NULL, 9, 14, 3, 1, 8, 0, 1),
  (101, 'CRIADO', 25, 61, NULL, 8, 23, 3, 1, 8, 116, 0),
  (101, 'SITUACAO', 26, 175, NULL, 1, 1, NULL, 0, 0, 117, 0),
  (101, 'SENHA', 27, 167, NULL, 10, 10, NULL, 0, 0, 0, 0),
  (102, 'ID', 1, 48, NULL, 1, 3, 0, 0, 128, 0, 0),
  (102, 'DESCR', 2, 167, NULL, 20, 20, NULL, 1, 8, 0, 0),
  (103, 'ID', 1, 52, NULL, 2, 5, 0, 0, 128, 0, 0),
  (103, 'DESCR', 2, 167, NULL, 20, 20, NULL, 1, 8, 0, 0),
  (104, 'ID', 1, 127, NULL, 8, 19, 0, 0, 128, 0, 0),
  (104, 'DESCR', 2, 167, NULL, 20, 20, NULL, 1, 8, 0, 0),
  (105, 'ID', 1, 106, NULL, 9, 10, 0, 0, 128, 0, 0),
  (105, 'DESCR', 2, 167, NULL, 20, 20, NULL, 1, 8, 0, 0),
  (106, 'ID', 1, 108, NULL, 9, 12, 0, 0, 128, 0, 0),
  (106, 'DESCR', 2, 167, NULL, 20, 20, NULL, 1, 8, 0, 0),
  (107, 'CODIGO', 1, 56, NULL, 4, 10, 0, 0, 0, 0, 0),
  (107, 'NOME', 2, 167, NULL, 40, 40, NULL, 1, 8, 0, 0),
  (108, 'ID', 1, 56, NULL, 4, 10, 0, 0, 128, 0, 0),
  (108, 'NOME', 2, 231, NULL, 160, 80, NULL, 0, 0, 0, 0),
  (108, 'EMAIL', 3, 167, NULL, 120, 120, NULL, 1, 8, 0, 0),
  (109, 'ID', 1, 56, NULL, 4, 10, 0, 0, 0, 0, 0),
  (109, 'FONE', 2, 167, NULL, 20, 20, NULL, 1, 8, 0, 0),
  (110, 'NUMERO', 1, 56, NULL, 4, 10, 0, 0, 0, 0, 0),
  (110, 'Preço Unitário', 2, 106, NULL, 9, 12, 2, 1, 8, 0, 0),
  (120, 'TAXA', 1, 122, NULL, 4, 10, 4, 0, 0, 0, 0);

-- Definitions as SQL Server 2005 and later store them (constants in double parentheses).
INSERT INTO syscomments (id, colid, number, text) VALUES
  (112, 1, 0, '((1))'),
  (113, 1, 0, '((0))'),
  (114, 1, 0, '((0))'),
  (115, 1, 0, '(newid())'),
  (116, 1, 0, '(getdate())'),
  (117, 1, 0, '(''A'')'),
  (118, 1, 0, '([SENHA]<>'''')'),
  (101, 1, 24, '([PRECO]*(0.9))'),
  (120, 1, 0, 'CREATE VIEW dbo.VW_TIPOS_TAXA WITH SCHEMABINDING AS '),
  (120, 2, 0, 'SELECT TAXA FROM dbo.TIPOS'),
  (130, 1, 0, 'CREATE DEFAULT QM_ZeroDefault AS 0');

-- TIPOS: clustered primary key, an index with an included column, user and
-- auto-created statistics. The other tables are heaps.
INSERT INTO sysindexes (id, indid, name, status, rows) VALUES
  (101, 1, 'PK_TIPOS', 2066, (SELECT COUNT(*) FROM TIPOS)),
  (101, 2, 'IX_TIPOS_NOME', 0, (SELECT COUNT(*) FROM TIPOS)),
  (101, 3, 'ST_TIPOS_SENHA', 64, 0),
  (101, 4, '_WA_Sys_00000002_00000065', 8388672, 0),
  (102, 0, NULL, 0, (SELECT COUNT(*) FROM ID_TINY)),
  (103, 0, NULL, 0, (SELECT COUNT(*) FROM ID_SMALL)),
  (104, 0, NULL, 0, (SELECT COUNT(*) FROM ID_BIG)),
  (105, 0, NULL, 0, (SELECT COUNT(*) FROM ID_DEC)),
  (106, 0, NULL, 0, (SELECT COUNT(*) FROM ID_NUM)),
  (107, 0, NULL, 0, (SELECT COUNT(*) FROM CLIENTES)),
  (108, 0, NULL, 0, (SELECT COUNT(*) FROM "Vendas.CLIENTES")),
  (109, 0, NULL, 0, (SELECT COUNT(*) FROM "Pessoas.CONTATOS")),
  (110, 0, NULL, 0, (SELECT COUNT(*) FROM "Vendas 2024.Itens Pedido"));

INSERT INTO sysindexkeys (id, indid, colid, keyno, standin_included) VALUES
  (101, 1, 1, 1, 0),
  (101, 2, 2, 1, 0), (101, 2, 6, 2, 1),
  (101, 3, 27, 1, 0),
  (101, 4, 2, 1, 0);

-- Pessoas.CONTATOS.ID refers to dbo.TIPOS.ID.
INSERT INTO sysforeignkeys (constid, fkeyid, fkey, rkeyid, rkey, keyno) VALUES
  (119, 109, 1, 101, 1, 1);

-- The CHECK constraint on SENHA; the view's dependency is not here.
INSERT INTO sysdepends (id, depid, depnumber) VALUES
  (118, 101, 27);
INSERT INTO standin_expression_dependencies (referencing_id, referencing_minor_id, referenced_id,
                                             referenced_minor_id, is_schema_bound_reference) VALUES
  (120, 0, 101, 20, 1);
