Alter table CLIENTES alter column NOME VARCHAR(60)
GO
Update CLIENTES set ATIVO=(0) where ATIVO is null
GO
exec sp_bindefault 'QM_ZeroDefault','CLIENTES.ATIVO'
GO
Alter table CLIENTES alter column ATIVO INT NOT NULL
GO
Alter table CLIENTES add EMAIL VARCHAR(80) NULL
GO
Alter table PRODUTOS alter column PRECO DECIMAL(12,2)
GO
alter table PRODUTOS drop constraint DF__PRODUTOS__UNIDA__2B3F6F97
GO
Alter table PRODUTOS alter column UNIDADE CHAR(3)
GO
exec sp_unbindefault 'PEDIDOS.VALOR'
GO
Alter table PEDIDOS alter column VALOR DECIMAL(14,2)
GO
exec sp_bindefault 'VALOR_PADRAO','PEDIDOS.VALOR'
GO
Create table FORNECEDORES(CODIGO INT NOT NULL, NOME VARCHAR(60) NOT NULL, CNPJ CHAR(14) NULL, LIMITE NUMERIC(12,2) NULL Default 0, ATIVO BIT NOT NULL Default (1), CADASTRO DATETIME NULL)
GO
