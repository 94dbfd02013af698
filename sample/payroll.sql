-- The sample payroll: `kuota init DB --sample` creates the tables and then runs this file.
-- A small company with monthly (MEN), fortnightly (QUI) and weekly (SEM) staff, the periods of
-- March 2026 (and the monthly one of February before them), and loans that take the module's
-- different ways.
-- The amounts are in pesos; a salary is the salary of one payroll period.

INSERT INTO TNM (Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo) VALUES
  ('MEN', 240, 8, 30),   -- monthly: the base salary is the period's salary
  ('QUI', 240, 8, 15),   -- fortnightly: twice the period's salary
  ('SEM', 240, 8, 7);    -- weekly

INSERT INTO CPR (Periodo, Tipo_Nomina, F_Inicial, F_Final) VALUES
  ('MEN-2026-02', 'MEN', '2026-02-01', '2026-02-28'),
  ('MEN-2026-03', 'MEN', '2026-03-01', '2026-03-31'),
  ('QUI-2026-03-1', 'QUI', '2026-03-01', '2026-03-15'),
  ('QUI-2026-03-2', 'QUI', '2026-03-16', '2026-03-31'),
  ('SEM-2026-10', 'SEM', '2026-03-02', '2026-03-08');

INSERT INTO EMP (Empleado, Tipo_Nomina) VALUES
  ('E001', 'MEN'),   -- a raise from April, after the March periods
  ('E002', 'MEN'),   -- salary from the salary module PROMEDIO (average of the last 180 days)
  ('E003', 'MEN'),   -- a small salary: the interest exceeds the cap
  ('E004', 'QUI'),
  ('E005', 'QUI'),   -- no salary history yet: no base salary, so no cap
  ('E006', 'SEM');

INSERT INTO HSL (Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll) VALUES
  ('E001', '2025-01-01', 2800000, 0, 'COP', ''),
  ('E001', '2026-01-01', 3000000, 0, 'COP', ''),
  ('E001', '2026-04-01', 3300000, 0, 'COP', ''),
  ('E002', '2025-06-01', 2000000, 0, 'COP', ''),
  ('E002', '2026-03-02', 2400000, 1, 'COP', 'PROMEDIO'),
  ('E003', '2025-09-15', 1300000, 0, 'COP', ''),
  ('E004', '2025-01-01', 1500000, 0, 'COP', ''),
  ('E006', '2025-11-01', 700000, 0, 'COP', '');

INSERT INTO CMP (Concepto, Cpto_Interes) VALUES
  ('PRES', 'INTP'),   -- ordinary loan
  ('VIVI', 'INTV'),   -- housing loan: part of the balance carries the benefit rate
  ('ANTI', 'INTA');   -- salary advance: no interest

INSERT INTO PARAMETROS (Concepto, Nombre, Valor) VALUES
  ('PRES', 'ValorBen', '1000000'), ('PRES', 'PrcBen', '12'), ('PRES', 'PrcPres', '24'),
  ('PRES', 'PrcSlrB', '30'), ('PRES', 'PrcAplK', '50'), ('PRES', 'FacPre', '12'),
  ('PRES', 'Debug', '0'),
  ('VIVI', 'ValorBen', '10000000'), ('VIVI', 'PrcBen', '6'), ('VIVI', 'PrcPres', '18'),
  ('VIVI', 'PrcSlrB', '25'), ('VIVI', 'PrcAplK', '40'), ('VIVI', 'Debug', '0'),
  -- no FacPre: the divisor is 12 (kuota check warns of it)
  ('ANTI', 'ValorBen', '0'), ('ANTI', 'PrcBen', '0'), ('ANTI', 'PrcPres', '0'),
  ('ANTI', 'PrcSlrB', '10'), ('ANTI', 'PrcAplK', '0'), ('ANTI', 'FacPre', '12'),
  ('ANTI', 'Debug', '0');

INSERT INTO MSP (Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag, Dias_Abono,
                 F_Ult_Abono) VALUES
  -- monthly installments on monthly payroll: charged in every period
  ('P-0001', 'E001', 'PRES', '2025-10-15', 5000000, 1000000, 30, '2026-02-28'),
  -- every 60 days, never charged yet: due from the loan date, 2026-03-21
  ('P-0002', 'E001', 'ANTI', '2026-01-20', 600000, 0, 60, NULL),
  -- paid off: nothing to charge
  ('P-0003', 'E001', 'PRES', '2024-03-01', 2000000, 2000000, 30, '2026-01-31'),
  ('P-0004', 'E002', 'VIVI', '2024-05-01', 40000000, 8000000, 30, '2026-02-28'),
  ('P-0005', 'E003', 'PRES', '2026-02-01', 30000000, 0, 30, NULL),
  -- fortnightly installments on fortnightly payroll
  ('P-0006', 'E004', 'PRES', '2025-12-01', 4000000, 500000, 15, '2026-02-28'),
  -- monthly installments on fortnightly payroll: due in the second half of March only
  ('P-0007', 'E004', 'ANTI', '2026-02-20', 300000, 0, 30, '2026-02-20'),
  ('P-0008', 'E005', 'PRES', '2026-02-10', 1500000, 0, 15, NULL),
  ('P-0009', 'E006', 'PRES', '2026-01-05', 800000, 100000, 7, '2026-02-23');
