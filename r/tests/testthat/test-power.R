# Planning in memory: the same tables as occusim2-study design, parameters under R's names,
# and the refusals.

plan_study <- function() {
  study(sites = 150, visits = 4,
        site_covariates = list(forest = "normal(0, 1)",
                               habitat = "categorical(dry = 0.5, wet = 0.3, mixed = 0.2)"),
        occupancy = ~ forest + habitat, detection = ~ 1,
        coefficients = list(occupancy = c("(Intercept)" = 0.4, forest = 0.8, habitatwet = -1.2,
                                          habitatmixed = 0.3),
                            detection = c("(Intercept)" = -0.5)))
}

# occusim2-study design on the study as write_study() writes it, with R's parameter names.
cli_design <- function(s, args) {
  dir <- tempfile("design-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  write_study(s, file.path(dir, "study.toml"))
  out <- system2(Sys.which("occusim2-study"), c("design", file.path(dir, "study.toml"), args),
                 stdout = TRUE, stderr = FALSE)
  table <- read.csv(text = out, stringsAsFactors = FALSE)
  table$parameter <- sub("habitat=", "habitat", table$parameter, fixed = TRUE)
  table$parameter <- sub(":intercept", ":(Intercept)", table$parameter, fixed = TRUE)
  table
}

same_table <- function(got, expected) {
  attr(got, "summary") <- NULL
  class(got) <- "data.frame"
  expect_identical(got, expected)
}

test_that("power, sites_needed, design_grid and cheapest_design are occusim2-study design's tables", {
  skip_if(!nzchar(Sys.which("occusim2-study")), "occusim2-study is not on the PATH")
  s <- plan_study()
  same_table(power(s), cli_design(s, character(0)))
  same_table(power(s, alpha = 0.01, sites = 400), cli_design(s, c("--alpha", "0.01",
                                                                   "--sites", "400")))
  same_table(sites_needed(s, power = 0.9), cli_design(s, c("--power", "0.9")))
  same_table(design_grid(s, sites = seq(50, 250, by = 100), visits = 3:5),
             cli_design(s, c("--grid", "sites=50:250:100", "visits=3:5")))
  same_table(cheapest_design(s, budget = 8000, costs = c(site = 100, visit = 20),
                             coefficient = "occupancy:forest"),
             cli_design(s, c("--budget", "8000", "--cost", "site=100,visit=20",
                             "--for", "occupancy:forest")))
  same_table(cheapest_design(s, power = 0.8, costs = c(visit = 20, first_visit = 5, site = 100),
                             coefficient = "habitatwet"),
             cli_design(s, c("--power", "0.8", "--cost", "site=100,visit=20,first-visit=5",
                             "--for", "occupancy:habitat=wet")))
})

test_that("the tables name parameters as R does and plot power against sites", {
  s <- plan_study()
  p <- power(s)
  expect_identical(sort(p$parameter),
                   sort(c("occupancy:(Intercept)", "occupancy:forest", "occupancy:habitatwet",
                          "occupancy:habitatmixed", "detection:(Intercept)")))
  # Four times the sites halve every standard error.
  q <- power(s, sites = 600)
  expect_equal(q$se, p$se / 2, tolerance = 1e-12)
  g <- design_grid(s, sites = c(50, 100, 150), visits = 2:3)
  expect_identical(nrow(g), 3L * 2L * 5L)
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_invisible(plot(g))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
  expect_error(plot(g, parameter = "occupancy:elevation"),
               "parameter: one of occupancy:", class = "occusim2_error")
})

test_that("planning refuses a mistake naming the argument", {
  s <- plan_study()
  costs_message <- paste("costs: c(site = , visit = , first_visit = ): costs above 0 of a site,",
                         "a visit and the first visit of a season (visit needed; first_visit is",
                         "visit's unless given)")
  cases <- list(
    list(quote(power(s, alpha = 1)), "alpha", "alpha: the level of the test, between 0 and 1"),
    list(quote(sites_needed(s, power = 0)), "power", "power: the power wanted, between 0 and 1"),
    list(quote(power(s, sites = 10.5)), "sites", "sites: a whole number of sites from 1"),
    list(quote(design_grid(s, sites = c(10, 20, 40))), "sites",
         "sites: whole numbers from 1 in steps of one size, as seq(50, 300, by = 50)"),
    list(quote(design_grid(s, sites = 100, visits = c(2, 4))), "visits",
         "visits: consecutive whole numbers, as 2:6"),
    list(quote(cheapest_design(s, costs = c(site = 1, visit = 1), coefficient = "forest")),
         "budget",
         paste("budget: give budget (the least standard error within it) or power (the",
               "cheapest design with that power), one of them")),
    list(quote(cheapest_design(s, budget = 100, costs = c(sites = 1, visit = 1),
                                coefficient = "forest")),
         "costs", costs_message),
    list(quote(cheapest_design(s, budget = 100, costs = c(site = 1, visit = 0),
                                coefficient = "forest")),
         "costs", costs_message),
    list(quote(cheapest_design(s, budget = 100, costs = c(site = 1, visit = 1),
                                coefficient = "elevation")),
         "coefficient",
         paste("coefficient: there is no coefficient elevation; one of occupancy:(Intercept),",
               "occupancy:forest, occupancy:habitatwet, occupancy:habitatmixed,",
               "detection:(Intercept)")))
  for (case in cases) {
    error <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(error, "occusim2_error")
    expect_identical(error$argument, case[[2]])
    expect_identical(conditionMessage(error), case[[3]])
  }
  # The engine's refusal, whole.
  error <- tryCatch(cheapest_design(s, budget = 50, costs = c(site = 100, visit = 1),
                                    coefficient = "forest"), error = identity)
  expect_s3_class(error, "occusim2_error")
  expect_identical(conditionMessage(error),
                   "budget = 50: one site with one visit per season costs 101, more than the budget")
})
