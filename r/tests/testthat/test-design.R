# design() against the closed form of a single-season design with constant p (MacKenzie and
# Royle 2005): Var(psi) = psi / N * ((1 - psi) + (1 - q) / (q - K p (1 - p)^(K - 1))),
# q = 1 - (1 - p)^K.

se_psi <- function(psi, p, K, N) {
  q <- 1 - (1 - p)^K
  sqrt(psi / N * ((1 - psi) + (1 - q) / (q - K * p * (1 - p)^(K - 1))))
}

test_that("design() reads the tool's tables: standard errors, sites, power and budget", {
  skip_if(!nzchar(Sys.which("occusim2-design")) && !nzchar(Sys.getenv("OCCUSIM2_DESIGN")),
          "occusim2-design is not installed: design() cannot be tested without the design tool")
  plan <- design(c(4, 60, 0.4, 0.3, 0.3, 0.3, 0.3), constant = "p", target_se = 0.05,
                 null = 0.2, budget = 400, first_visit_cost = 2)
  expect_identical(names(plan), c("parameter", "value", "se", "cv"))
  expect_identical(plan$parameter, c("psi", "p"))
  expect_equal(plan$value, c(0.4, 0.3))
  expect_equal(plan$se[1], se_psi(0.4, 0.3, 4, 60), tolerance = 1e-5)
  expect_equal(plan$cv, plan$se / plan$value, tolerance = 1e-5)
  per_site <- se_psi(0.4, 0.3, 4, 1)^2
  expect_equal(attr(plan, "sites_needed"), ceiling(per_site / 0.05^2))
  z <- qnorm(0.975)
  shift <- 0.2 / plan$se[1]
  expect_equal(attr(plan, "power"), pnorm(shift - z) + pnorm(-shift - z), tolerance = 1e-4)
  budget <- attr(plan, "budget")
  expect_identical(budget$visits, 2:10)
  expect_equal(budget$sites, floor(400 / (budget$visits - 1 + 2)))
  expect_equal(budget$se_psi, se_psi(0.4, 0.3, budget$visits, budget$sites), tolerance = 1e-5)
  expect_identical(attr(plan, "best_visits"), budget$visits[which.min(budget$se_psi)])
  expect_error(design(c(1, 60, 0.4, 0.3)), "occusim2-design failed")
})

test_that("a target standard error over numbers of visits gives the sites each needs", {
  plan <- design(c(4, 60, 0.4, 0.3, 0.3, 0.3, 0.3), constant = "p", target_se = 0.05,
                 visits = c(2, 5))
  target <- attr(plan, "target")
  expect_identical(target$visits, 2:5)
  expect_equal(target$sites_needed, ceiling(se_psi(0.4, 0.3, 2:5, 1)^2 / 0.05^2))
  expect_equal(target$cost, target$sites_needed * 2:5)
  expect_identical(attr(plan, "cheapest_visits"), target$visits[which.min(target$cost)])
  expect_null(attr(plan, "budget"))
})

test_that("the design tool's output is parsed into the table and its attributes", {
  out <- c("parameter\tvalue\tse\tcv", "psi\t0.4\t0.1\t0.25", "p\t0.3\t0.05\t0.166667",
           "sites_needed\t240", "power\t0.52", "", "visits\tsites\tse_psi",
           "2\t133.333\t0.2", "3\t100\t0.15", "best_visits\t3")
  plan <- occusim2:::parse_design(out, "summary line")
  expect_equal(plan$se, c(0.1, 0.05))
  expect_identical(attr(plan, "sites_needed"), 240)
  expect_identical(attr(plan, "power"), 0.52)
  expect_equal(attr(plan, "budget"), data.frame(visits = 2:3, sites = c(133.333, 100),
                                                se_psi = c(0.2, 0.15)))
  expect_identical(attr(plan, "best_visits"), 3L)
  expect_identical(attr(plan, "summary"), "summary line")
  plain <- occusim2:::parse_design(out[1:3])
  expect_null(attr(plain, "sites_needed"))
  expect_null(attr(plain, "budget"))
})
