# Studies built in R and simulated in memory by the compiled engine: the same data as the
# command-line tool for the same seed, reproducible from set.seed(), shaped as fitting packages
# take them, R's own coefficient names for factors and interactions, and the refusals.

example_toml <- c(
  "model = \"occupancy\"", "sites = 40", "visits = 4", "seasons = 1", "missing_visits = 0.2",
  "", "[site_covariates]", "forest = \"normal(0, 1)\"",
  "habitat = \"categorical(dry = 0.5, wet = 0.3, mixed = 0.2)\"",
  "", "[visit_covariates]", "effort = \"uniform(0.5, 2)\"",
  "", "[occupancy]", "intercept = 0.4", "forest = 0.8", "\"habitat=wet\" = -1.2",
  "\"habitat=mixed\" = 0.3", "", "[detection]", "intercept = -0.5", "effort = 0.6")

example_study <- function() {
  study(sites = 40, visits = 4, missing_visits = 0.2,
        site_covariates = list(forest = "normal(0, 1)",
                               habitat = "categorical(dry = 0.5, wet = 0.3, mixed = 0.2)"),
        visit_covariates = list(effort = "uniform(0.5, 2)"),
        occupancy = ~ forest + habitat, detection = ~ effort,
        coefficients = list(occupancy = c("(Intercept)" = 0.4, forest = 0.8, habitatwet = -1.2,
                                          habitatmixed = 0.3),
                            detection = c("(Intercept)" = -0.5, effort = 0.6)))
}

# Sites of a table with a factor whose levels are not in sorted order, and visits with their
# own covariate, some not made.
table_study <- function(detection = c(2, 1, -1, 0.5)) {
  sites <- data.frame(site = paste0("P", 1:30),
                      forest = round(seq(-1.5, 1.5, length.out = 30), 3),
                      habitat = factor(rep(c("wet", "dry", "mixed"), 10),
                                       levels = c("wet", "dry", "mixed")))
  visits <- expand.grid(visit = 1:3, site = sites$site, stringsAsFactors = FALSE)
  visits <- visits[-c(2, 7, 8, 30), c("site", "visit")]
  visits$effort <- round(seq(0.5, 2, length.out = nrow(visits)), 3)
  study(sites = sites, visit_covariates = visits,
        occupancy = ~ forest * habitat, detection = ~ effort + habitat,
        coefficients = list(
          occupancy = c("(Intercept)" = 0.2, forest = 1, habitatdry = -1, habitatmixed = 0.5,
                        "forest:habitatdry" = 0.8, "forest:habitatmixed" = -0.7),
          detection = setNames(detection, c("(Intercept)", "effort", "habitatdry",
                                            "habitatmixed"))))
}

dynamic_study <- function() {
  study(sites = 25, visits = 3, seasons = 3, model = "dynamic", missing_visits = 0.1,
        site_covariates = list(forest = "normal(0, 1)"),
        season_covariates = list(rain = "uniform(0, 1)"),
        occupancy = ~ forest, colonization = ~ rain, extinction = ~ forest, detection = ~ 1,
        coefficients = list(occupancy = c("(Intercept)" = 0, forest = 1),
                            colonization = c("(Intercept)" = -1, rain = 1),
                            extinction = c("(Intercept)" = -1.5, forest = -0.5),
                            detection = c("(Intercept)" = 0.3)))
}

counts_study <- function() {
  study(sites = 20, visits = 3, model = "counts",
        site_covariates = list(forest = "normal(0, 1)"),
        abundance = ~ forest, detection = ~ 1,
        coefficients = list(abundance = c("(Intercept)" = 1, forest = 0.5),
                            detection = c("(Intercept)" = 0)))
}

false_positive_study <- function() {
  study(sites = 20, visits = 4, site_covariates = list(forest = "normal(0, 1)"),
        occupancy = ~ forest, detection = ~ 1, false_positives = ~ 1,
        coefficients = list(occupancy = c("(Intercept)" = 0, forest = 1),
                            detection = c("(Intercept)" = 0.5),
                            false_positives = c("(Intercept)" = -3)))
}

# Runs occusim2-study simulate on the study as write_study() writes it; returns its
# detections and truth tables.
cli_run <- function(s, seed, replicates) {
  program <- Sys.which("occusim2-study")
  dir <- tempfile("cli-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  write_study(s, file.path(dir, "study.toml"))
  status <- system2(program, c("simulate", file.path(dir, "study.toml"), "-o",
                               file.path(dir, "out"), "--seed", seed, "--replicates",
                               replicates), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  list(detections = read.csv(file.path(dir, "out", "detections.csv"),
                             colClasses = c(site = "character")),
       truth = read.csv(file.path(dir, "out", "truth.csv"), colClasses = c(site = "character")))
}

# Data set r of 'sets' against replicate r of the program's tables 'cli'.
expect_same_as_cli <- function(sets, cli, r, name, ids) {
  x <- sets[[r]]
  d <- cli$detections[cli$detections$replicate == r, ]
  visits <- ncol(x$y) / x$n_primary
  expected <- matrix(NA_integer_, nrow(x$y), ncol(x$y))
  expected[cbind(match(d$site, ids), (d$season - 1) * visits + d$visit)] <- d$y
  expect_identical(x$y, expected, label = paste(name, "replicate", r, "y"))
  t <- cli$truth[cli$truth$replicate == r, ]
  z <- matrix(NA_integer_, nrow(x$y), x$n_primary)
  z[cbind(match(t$site, ids), t$season)] <- t$z
  got <- x$truth$z
  if (is.logical(got)) got <- as.integer(got)
  expect_identical(unname(as.matrix(got)), z, label = paste(name, "replicate", r, "z"))
  if (!is.null(x$truth$N)) expect_identical(x$truth$N, t$N[order(match(t$site, ids))])
}

test_that("simulate() gives the data occusim2-study simulate writes for the same seed", {
  skip_if(!nzchar(Sys.which("occusim2-study")), "occusim2-study is not on the PATH")
  cases <- list(example = example_study(), table = table_study(), dynamic = dynamic_study(),
                counts = counts_study(), false_positives = false_positive_study())
  for (name in names(cases)) {
    s <- cases[[name]]
    sets <- simulate(s, nsim = 3, seed = 2024)
    cli <- cli_run(s, "2024", 3)
    ids <- if (name == "table") paste0("P", 1:30) else as.character(seq_len(nrow(sets[[1]]$y)))
    for (r in 1:3) expect_same_as_cli(sets, cli, r, name, ids)
  }
})

test_that("many data sets, drawn on several threads, are the program's replicates", {
  skip_if(!nzchar(Sys.which("occusim2-study")), "occusim2-study is not on the PATH")
  # Enough draws for the work to be shared out; every replicate keeps its own stream.
  cases <- list(example = list(example_study(), 1000), counts = list(counts_study(), 2000))
  for (name in names(cases)) {
    nsim <- cases[[name]][[2]]
    sets <- simulate(cases[[name]][[1]], nsim = nsim, seed = 77)
    expect_length(sets, nsim)
    cli <- cli_run(cases[[name]][[1]], "77", nsim)
    ids <- as.character(seq_len(nrow(sets[[1]]$y)))
    for (r in c(1, 2, nsim %/% 2, nsim - 1, nsim)) expect_same_as_cli(sets, cli, r, name, ids)
  }
})

test_that("seed = NULL draws from R's generator: set.seed() repeats a script", {
  s <- example_study()
  set.seed(11)
  a <- simulate(s, nsim = 2)
  set.seed(11)
  b <- simulate(s, nsim = 2)
  expect_identical(a, b)
  # The seed drawn is the one to give to repeat the data.
  expect_identical(unclass(simulate(s, nsim = 2, seed = attr(a, "seed"))), unclass(a))
  set.seed(12)
  c <- simulate(s, nsim = 2)
  expect_false(identical(a[[1]]$y, c[[1]]$y))
  # New replicates each time, over one design.
  expect_false(identical(a[[1]]$y, a[[2]]$y))
  expect_identical(a[[1]]$site_covs, a[[2]]$site_covs)
  expect_identical(is.na(a[[1]]$y), is.na(a[[2]]$y))
})

test_that("data sets have the shapes fitting packages take, NA where a visit is not made", {
  not_made <- matrix(FALSE, 5, 6)
  not_made[cbind(c(1, 2, 2, 5), c(6, 1, 4, 3))] <- TRUE
  s <- study(sites = 5, visits = 3, seasons = 2, model = "dynamic", missing_visits = not_made,
             site_covariates = list(forest = "normal(0, 1)"), detection = ~ forest,
             coefficients = list(occupancy = c("(Intercept)" = 0),
                                 colonization = c("(Intercept)" = 0),
                                 extinction = c("(Intercept)" = 0),
                                 detection = c("(Intercept)" = 0, forest = 1)))
  x <- simulate(s, seed = 5)[[1]]
  expect_identical(dim(x$y), c(5L, 6L))
  expect_identical(is.na(x$y), not_made)
  expect_identical(x$n_primary, 2L)
  expect_identical(dim(x$truth$z), c(5L, 2L))
  expect_identical(names(x$site_covs), "forest")
  expect_identical(nrow(x$site_covs), 5L)
  expect_identical(dim(x$obs_covs), c(30L, 0L))

  # Drawn visit covariates: one row per site and visit, site-major (site 1's visits, then
  # site 2's), NA where the visit is not made.
  e <- simulate(example_study(), seed = 6)[[1]]
  expect_identical(dim(e$y), c(40L, 4L))
  expect_true(any(is.na(e$y)) && !all(is.na(e$y)))
  expect_identical(nrow(e$obs_covs), 160L)
  expect_identical(is.na(e$obs_covs$effort), as.vector(t(is.na(e$y))))
  expect_true(all(e$obs_covs$effort >= 0.5 & e$obs_covs$effort < 2, na.rm = TRUE))

  # A table of visits lists those made; its covariates come back in the site-major grid.
  t <- table_study()
  y <- simulate(t, seed = 9)[[1]]
  expect_identical(dim(y$y), c(30L, 3L))
  expect_identical(which(is.na(t(y$y))), c(2L, 7L, 8L, 30L))
  expect_identical(names(y$obs_covs), "effort")
  expect_identical(y$obs_covs$effort[-c(2, 7, 8, 30)], t$data$visits$effort)
  expect_true(all(is.na(y$obs_covs$effort[c(2, 7, 8, 30)])))
  expect_identical(y$site_covs, t$data$sites)
})

test_that("factors and interactions act as R's model.matrix codes them", {
  # Coefficients of +-12 make every site's state certain (psi within 1e-5 of 0 or 1), so the
  # states show which sign the engine computed for each site. Fixed seed: exact.
  sites <- data.frame(forest = rep(c(-1, 1), 12),
                      habitat = factor(rep(c("wet", "wet", "dry", "dry", "mixed", "mixed"), 4),
                                       levels = c("wet", "dry", "mixed")))
  beta <- c("(Intercept)" = 12, forest = 0, habitatdry = -24, habitatmixed = 0,
            "forest:habitatdry" = 0, "forest:habitatmixed" = -30)
  s <- study(sites = sites, visits = 2, occupancy = ~ forest * habitat, detection = ~ 1,
             coefficients = list(occupancy = beta, detection = c("(Intercept)" = 0)))
  expect_identical(names(s$coefficients$occupancy),
                   colnames(model.matrix(~ forest * habitat, sites)))
  eta <- drop(model.matrix(~ forest * habitat, sites) %*% beta)
  expect_true(all(abs(eta) >= 12))
  z <- simulate(s, seed = 3)[[1]]$truth$z
  expect_identical(z, as.integer(eta > 0))

  # A drawn factor: its levels in the order of the distribution, the first the reference.
  d <- study(sites = 60, visits = 2,
             site_covariates = list(habitat = "categorical(wet = 0.4, dry = 0.3, mixed = 0.3)"),
             occupancy = ~ habitat, detection = ~ 1,
             coefficients = list(occupancy = c("(Intercept)" = 12, habitatdry = -24,
                                               habitatmixed = 0),
                                 detection = c("(Intercept)" = 0)))
  x <- simulate(d, seed = 4)[[1]]
  expect_identical(levels(x$site_covs$habitat), c("wet", "dry", "mixed"))
  expect_identical(x$truth$z, as.integer(x$site_covs$habitat != "dry"))
  expect_true(all(c("wet", "dry", "mixed") %in% x$site_covs$habitat))
})

test_that("read_study and write_study share studies with the command-line tool", {
  dir <- tempfile("study-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  writeLines(example_toml, file.path(dir, "example.toml"))
  from_file <- read_study(file.path(dir, "example.toml"))
  built <- example_study()
  expect_identical(simulate(from_file, 2, seed = 8)[[2]]$y, simulate(built, 2, seed = 8)[[2]]$y)

  t <- table_study()
  write_study(t, file.path(dir, "copy", "t.toml"))
  expect_identical(sort(list.files(file.path(dir, "copy"))), c("sites.csv", "t.toml",
                                                                "visits.csv"))
  back <- read_study(file.path(dir, "copy", "t.toml"))
  expect_identical(simulate(back, seed = 1)[[1]]$y, simulate(t, seed = 1)[[1]]$y)
  expect_error(write_study(t, file.path(dir, "copy", "t.toml")),
               "copy/t.toml exists; overwrite = TRUE replaces it", class = "occusim2_error")
})

test_that("mistakes are refused naming the argument and what it takes", {
  one <- c("(Intercept)" = 0)
  cases <- list(
    list(quote(study(sites = 0, visits = 2, coefficients = list(occupancy = one,
                                                                 detection = one))),
         "sites", "sites: a whole number of sites from 1, or a data frame of site covariates"),
    list(quote(study(sites = 10, visits = 2.5, coefficients = list(occupancy = one,
                                                                    detection = one))),
         "visits", "visits: a whole number of visits per season from 1"),
    list(quote(study(sites = 10, visits = 2, occupancy = ~ forest,
                     coefficients = list(occupancy = one, detection = one))),
         "occupancy", "occupancy: there is no covariate \"forest\"; known: none"),
    list(quote(study(sites = 10, visits = 2, visit_covariates = list(effort = "uniform(0, 1)"),
                     occupancy = ~ effort, coefficients = list(occupancy = one,
                                                                detection = one))),
         "occupancy", "occupancy: effort is a visit covariate, which occupancy cannot use"),
    list(quote(study(sites = 10, visits = 2,
                     site_covariates = list(habitat = "categorical(a = 0.5, b = 0.5)"),
                     occupancy = ~ habitat,
                     coefficients = list(occupancy = c("(Intercept)" = 0, habitat_b = 1),
                                         detection = one))),
         "coefficients$occupancy",
         "coefficients$occupancy: missing habitatb; unknown habitat_b; expected (Intercept), habitatb"),
    list(quote(study(sites = 10, visits = 2, coefficients = list(occupancy = one))),
         "coefficients$detection", "coefficients$detection: missing: give (Intercept)"),
    list(quote(study(sites = 10, visits = 2, coefficients = list(occupancy = one,
                                                                 detection = one,
                                                                 colonization = one))),
         "coefficients", paste("coefficients: model = \"occupancy\" takes no block colonization;",
                               "its blocks are occupancy, detection, false_positives")),
    list(quote(study(sites = 10, visits = 2, site_covariates = list(forest = "normal(0, 1)"),
                     visit_covariates = list(effort = "uniform(0, 1)"),
                     detection = ~ forest:effort,
                     coefficients = list(occupancy = one,
                                         detection = c("(Intercept)" = 0,
                                                       "forest:effort" = 1)))),
         "detection", paste("detection: the term forest:effort needs the values of forest,",
                            "effort, which are drawn: with drawn covariates a formula names",
                            "covariates and factors only; give the covariates as a data frame",
                            "for this term")),
    list(quote(study(sites = 10, visits = 2, seasons = 2,
                     coefficients = list(occupancy = one, detection = one))),
         "seasons", "seasons: more than one season needs model = \"dynamic\""),
    list(quote(study(sites = 10, visits = 2, missing_visits = 1,
                     coefficients = list(occupancy = one, detection = one))),
         "missing_visits", paste("missing_visits: a share from 0 to below 1, or a logical matrix",
                                 "of sites x visits (TRUE where a visit is not made)")),
    list(quote(simulate(example_study(), nsim = 0)), "nsim",
         "nsim: a whole number of data sets from 1"),
    list(quote(simulate(example_study(), seed = -1)), "seed",
         paste("seed: a whole number from 0 to 2^53, digits as text for larger seeds, or NULL",
               "for a seed from R's generator")))
  for (case in cases) {
    error <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(error, "occusim2_error")
    expect_identical(error$argument, case[[2]])
    expect_identical(conditionMessage(error), case[[3]])
  }
})

test_that("a refusal of the engine reaches R whole, as an occusim2_error", {
  # Shares that do not sum to 1: the engine's own line, naming the key.
  error <- tryCatch(study(sites = 10, visits = 2,
                          site_covariates = list(habitat = "categorical(a = 0.5, b = 0.4)"),
                          coefficients = list(occupancy = c("(Intercept)" = 0),
                                              detection = c("(Intercept)" = 0))),
                    error = identity)
  expect_s3_class(error, "occusim2_error")
  expect_null(error$argument)
  expect_match(conditionMessage(error), "^study.toml:[0-9]+: site_covariates.habitat = .*: the shares sum to")
  expect_false(grepl(tempdir(), conditionMessage(error), fixed = TRUE))
  # False positives as likely as detections: no fit could tell the states apart.
  s <- study(sites = 3, visits = 2, false_positives = ~ 1,
             coefficients = list(occupancy = c("(Intercept)" = 0),
                                 detection = c("(Intercept)" = -1),
                                 false_positives = c("(Intercept)" = -1)))
  error <- tryCatch(simulate(s, seed = 1), error = identity)
  expect_s3_class(error, "occusim2_error")
  expect_match(conditionMessage(error), "at site 1, season 1, visit 1: no fit could tell",
               fixed = TRUE)
  # A study file that is not there names the file.
  expect_error(read_study(file.path(tempdir(), "none.toml")),
               "none.toml: the study file cannot be read", class = "occusim2_error")
})

test_that("running out of memory mid-way is an R error, and the session goes on", {
  skip_on_os("windows")
  # R makes the data sets' vectors while helper threads draw into them; a failed allocation
  # must stop the helpers and come back as R's own error, not a crash or a hang. A limit on
  # the address space of a separate R makes the allocation fail part of the way.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "suppressPackageStartupMessages(library(occusim2))",
    "s <- study(sites = 200, visits = 5, occupancy = ~ 1, detection = ~ 1,",
    "  coefficients = list(occupancy = c('(Intercept)' = 0.4), detection = c('(Intercept)' = 0)))",
    "r <- tryCatch(simulate(s, nsim = 2000000, seed = 1), error = conditionMessage)",
    "cat(grepl('cannot allocate', r), length(simulate(s, nsim = 10, seed = 1)), '\\n')"), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- paste("ulimit -v 3000000 &&", shQuote(rscript), shQuote(script))
  out <- system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_identical(out, "TRUE 10 ")
})

test_that("as_unmarked gives the frame of each model, or says unmarked is missing", {
  x <- simulate(example_study(), seed = 1)[[1]]
  if (requireNamespace("unmarked", quietly = TRUE)) {
    frames <- list(unmarkedFrameOccu = x,
                   unmarkedMultFrame = simulate(dynamic_study(), seed = 1)[[1]],
                   unmarkedFramePCount = simulate(counts_study(), seed = 1)[[1]],
                   unmarkedFrameOccuFP = simulate(false_positive_study(), seed = 1)[[1]])
    for (class in names(frames)) {
      frame <- as_unmarked(frames[[class]])
      expect_true(is(frame, class), label = class)
      expect_identical(unname(unmarked::getY(frame)), unname(frames[[class]]$y))
    }
  } else {
    expect_error(as_unmarked(x), "as_unmarked needs the unmarked package, which is not installed",
                 class = "occusim2_error")
  }
  expect_error(as_unmarked(list(y = 1)), "x: one data set of simulate()", fixed = TRUE,
               class = "occusim2_error")
})

# A stand-in for unmarked where it is not installed (it is not in Debian): its four frame
# constructors with the shape checks unmarked makes (one row of siteCovs per site, of obsCovs
# per site and visit, of yearlySiteCovs per site and season; false-positive occasion types
# adding up to the visits), so that the arguments as_unmarked gives them are checked.
stand_in_unmarked <- function() {
  root <- tempfile("unmarked-")
  dir.create(file.path(root, "unmarked", "R"), recursive = TRUE)
  writeLines(c("Package: unmarked", "Version: 0.0.0", "Title: Stand-in", "Description: Test.",
               "License: MIT", "Author: test", "Maintainer: test <test@example.org>"),
             file.path(root, "unmarked", "DESCRIPTION"))
  writeLines(paste0("export(unmarkedFrameOccu, unmarkedMultFrame, unmarkedFramePCount, ",
                    "unmarkedFrameOccuFP, getY)"), file.path(root, "unmarked", "NAMESPACE"))
  writeLines(c(
    "frame <- function(class, y, siteCovs, obsCovs, visits = ncol(y), ...) {",
    "  stopifnot(is.matrix(y), is.numeric(y), ncol(y) == visits,",
    "            is.null(siteCovs) || is.data.frame(siteCovs) && nrow(siteCovs) == nrow(y),",
    "            is.null(obsCovs) || is.data.frame(obsCovs) && nrow(obsCovs) == length(y))",
    "  structure(list(y = y, siteCovs = siteCovs, obsCovs = obsCovs, ...), class = class)",
    "}",
    "unmarkedFrameOccu <- function(y, siteCovs = NULL, obsCovs = NULL)",
    "  frame('unmarkedFrameOccu', y, siteCovs, obsCovs)",
    "unmarkedFramePCount <- function(y, siteCovs = NULL, obsCovs = NULL)",
    "  frame('unmarkedFramePCount', y, siteCovs, obsCovs)",
    "unmarkedFrameOccuFP <- function(y, siteCovs = NULL, obsCovs = NULL, type) {",
    "  stopifnot(length(type) == 3, sum(type) == ncol(y))",
    "  frame('unmarkedFrameOccuFP', y, siteCovs, obsCovs, type = type)",
    "}",
    "unmarkedMultFrame <- function(y, siteCovs = NULL, obsCovs = NULL, numPrimary,",
    "                              yearlySiteCovs = NULL) {",
    "  stopifnot(ncol(y) %% numPrimary == 0, is.null(yearlySiteCovs) ||",
    "            nrow(yearlySiteCovs) == nrow(y) * numPrimary)",
    "  frame('unmarkedMultFrame', y, siteCovs, obsCovs, numPrimary = numPrimary,",
    "        yearlySiteCovs = yearlySiteCovs)",
    "}",
    "getY <- function(object) object$y"), file.path(root, "unmarked", "R", "unmarked.R"))
  library <- file.path(root, "library")
  dir.create(library)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-docs", "--no-test-load",
                      paste0("--library=", library), file.path(root, "unmarked")),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  library
}

test_that("as_unmarked gives unmarked's constructors the shapes they check", {
  skip_if(requireNamespace("unmarked", quietly = TRUE), "the real unmarked is tested above")
  library <- stand_in_unmarked()
  saved <- .libPaths()
  .libPaths(c(library, saved))
  on.exit({
    if ("unmarked" %in% loadedNamespaces()) unloadNamespace("unmarked")
    .libPaths(saved)
  }, add = TRUE)
  frames <- list(unmarkedFrameOccu = simulate(example_study(), seed = 1)[[1]],
                 unmarkedMultFrame = simulate(dynamic_study(), seed = 1)[[1]],
                 unmarkedFramePCount = simulate(counts_study(), seed = 1)[[1]],
                 unmarkedFrameOccuFP = simulate(false_positive_study(), seed = 1)[[1]])
  for (class in names(frames)) {
    x <- frames[[class]]
    frame <- as_unmarked(x)
    expect_s3_class(frame, class)
    expect_identical(unmarked::getY(frame), x$y)
    expect_identical(frame$obsCovs, if (ncol(x$obs_covs) > 0) x$obs_covs)
  }
  expect_identical(as_unmarked(frames$unmarkedMultFrame)$numPrimary, 3L)
  expect_identical(nrow(as_unmarked(frames$unmarkedMultFrame)$yearlySiteCovs), 25L * 3L)
  expect_identical(as_unmarked(frames$unmarkedFrameOccuFP)$type, c(0, 4, 0))
})
