-- The set-based query a database programmer would write instead of the module: it liquidates
-- every loan of the period :period in one statement (no salary modules) and gives the rows
-- that `kuota run DB --period P --format csv` prints, in the same order: the installment as
-- the host posts it, never more than the loan's balance.
-- Day numbers count 1 January of year 1 as day 1; no date is day 0.
WITH
per AS (
  SELECT Periodo, Tipo_Nomina, F_Final,
         CAST(julianday(F_Final) - 1721424.5 AS INTEGER) AS fin,
         CASE WHEN strftime('%m', F_Final) = '02' AND CAST(strftime('%d', F_Final) AS INTEGER) >= 28
              THEN 30 - CAST(strftime('%d', F_Final) AS INTEGER) ELSE 0 END AS ajuste
  FROM CPR WHERE Periodo = :period
),
par AS (
  SELECT Concepto,
         COALESCE(MAX(CASE WHEN Nombre = 'ValorBen' THEN CAST(Valor AS REAL) END), 0) AS valorben,
         COALESCE(MAX(CASE WHEN Nombre = 'PrcBen' THEN CAST(Valor AS REAL) END), 0) / 100 AS prcben,
         COALESCE(MAX(CASE WHEN Nombre = 'PrcPres' THEN CAST(Valor AS REAL) END), 0) / 100 AS prcpres,
         COALESCE(MAX(CASE WHEN Nombre = 'PrcSlrB' THEN CAST(Valor AS REAL) END), 0) / 100 AS prcslrb,
         COALESCE(MAX(CASE WHEN Nombre = 'PrcAplK' THEN CAST(Valor AS REAL) END), 0) / 100 AS prcaplk,
         COALESCE(MAX(CASE WHEN Nombre = 'FacPre' THEN CAST(Valor AS REAL) END), 0) AS facpre
  FROM PARAMETROS GROUP BY Concepto
),
loan AS (
  SELECT m.Prestamo, m.Empleado, c.Concepto, c.Cpto_Interes, per.Periodo,
         m.Monto_T - m.Acum_Pag AS saldo,
         COALESCE(par.valorben, 0) AS valorben, COALESCE(par.prcben, 0) AS prcben,
         COALESCE(par.prcpres, 0) AS prcpres, COALESCE(par.prcslrb, 0) AS prcslrb,
         COALESCE(par.prcaplk, 0) AS prcaplk,
         CASE WHEN COALESCE(par.facpre, 0) <= 0 THEN 12.0 ELSE par.facpre END AS facpre,
         t.Dias_Periodo, t.Horas_Periodo, t.Horas_Mes,
         COALESCE((SELECT h.Salario FROM HSL h
                   WHERE h.Empleado = m.Empleado
                     AND COALESCE(CAST(julianday(h.Fecha) - 1721424.5 AS INTEGER), 0) <= per.fin
                   ORDER BY h.Fecha DESC NULLS LAST LIMIT 1), 0) AS salario,
         CAST(m.Dias_Abono AS REAL) = COALESCE(t.Dias_Periodo, 0)
           OR CASE WHEN COALESCE(CAST(julianday(m.F_Ult_Abono) - 1721424.5 AS INTEGER), 0) > 0
                   THEN CAST(julianday(m.F_Ult_Abono) - 1721424.5 AS INTEGER)
                   ELSE COALESCE(CAST(julianday(m.F_Prestamo) - 1721424.5 AS INTEGER), 0) END
              + m.Dias_Abono <= per.fin + per.ajuste AS vence
  FROM per
  JOIN EMP e ON e.Tipo_Nomina = per.Tipo_Nomina
  JOIN MSP m ON m.Empleado = e.Empleado
  JOIN CMP c ON c.Concepto = m.Concepto
  JOIN TNM t ON t.Codigo = per.Tipo_Nomina
  LEFT JOIN par ON par.Concepto = c.Concepto
),
interes AS (
  SELECT *,
         valorben * prcben / 100 / facpre + (saldo - valorben) * prcpres / 100 / facpre AS interes,
         CASE WHEN Dias_Periodo * Horas_Periodo = 0 THEN 0
              ELSE salario / (Dias_Periodo * Horas_Periodo) * Horas_Mes END * prcslrb / 100 AS tope
  FROM loan WHERE vence AND saldo > 0
),
cuota AS (
  SELECT *, CASE WHEN tope >= interes THEN tope - interes ELSE interes * prcaplk / 100 END AS cuota
  FROM interes
)
SELECT Periodo, Prestamo, Empleado, 1 AS Orden, substr(Concepto, 1, 4) AS Concepto,
       CASE WHEN cuota > saldo THEN saldo ELSE cuota END AS Valor
FROM cuota WHERE cuota > 0
UNION ALL
SELECT Periodo, Prestamo, Empleado, CASE WHEN cuota > 0 THEN 2 ELSE 1 END, substr(Cpto_Interes, 1, 4),
       interes
FROM cuota WHERE interes > 0
ORDER BY Prestamo, Orden;
