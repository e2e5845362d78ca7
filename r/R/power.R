# Planning a study in memory: the tables of occusim2-study design (standard errors and power
# of every coefficient from the expected information, the sites a power needs, a grid of
# designs, the best design for a budget), with parameters named as R names the coefficients.

# Runs the design computation on 'study'; returns its table as a data frame.
run_design <- function(study, alpha = NA, power = NA, sites = NA, grid = NULL, costs = NULL,
                       budget = NA, coefficient = "") {
  if (!inherits(study, "occusim2_study")) {
    bad_argument("study", "a study from study() or read_study()")
  }
  folder <- tempfile("occusim2-study-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  write_files(folder, "study.toml", study$toml, study$tables)
  numbers <- c(alpha, power, sites,
               if (is.null(grid)) rep(NA, 5) else grid,
               budget,
               if (is.null(costs)) rep(NA, 3) else costs)
  out <- .Call(`_occusim2_engine_design_`, file.path(folder, "study.toml"),
               as.numeric(numbers), !is.null(grid), !is.null(costs), coefficient)
  if (out$status != 0) {
    message <- sub("\n$", "", sub("^occusim2-study: ", "", out$err))
    # The options of the command line as the arguments of these functions.
    message <- sub("^--budget ", "budget = ", message)
    message <- sub("^--for ", "coefficient ", message)
    message <- sub("^--grid visits", "visits", message)
    message <- sub("^--cost", "costs", message)
    occusim2_stop(gsub(paste0(folder, "/"), "", message, fixed = TRUE))
  }
  table <- utils::read.csv(text = out$out, stringsAsFactors = FALSE)
  if (!is.null(table$parameter)) table$parameter <- r_parameters(study, table$parameter)
  attr(table, "summary") <- gsub(paste0(folder, "/"), "", sub("\n$", "", out$err), fixed = TRUE)
  table
}

# The engine's "block:key" names as "block:R name".
r_parameters <- function(study, names) {
  p <- study$parameters
  at <- match(names, paste0(p$block, ":", p$key))
  names[!is.na(at)] <- paste0(p$block[at[!is.na(at)]], ":", p$name[at[!is.na(at)]])
  names
}

# An R parameter name ("occupancy:forest", or "forest" when one block has it) as the engine's.
engine_parameter <- function(study, name, argument) {
  p <- study$parameters
  full <- paste0(p$block, ":", p$name)
  listed <- unlist(lapply(names(study$coefficients), function(b) {
    paste0(b, ":", names(study$coefficients[[b]]))
  }))
  if (!is.character(name) || length(name) != 1 || is.na(name)) {
    bad_argument(argument, "the name of a coefficient, one of ", paste(listed, collapse = ", "))
  }
  at <- which(full == name)
  if (length(at) == 0) at <- which(p$name == name)
  if (length(at) != 1) {
    bad_argument(argument, if (length(at) > 1) paste0(name, " is in several blocks: ") else
      paste0("there is no coefficient ", name, "; "), "one of ", paste(listed, collapse = ", "))
  }
  paste0(p$block[at], ":", p$key[at])
}

check_share <- function(x, name, what) {
  if (!is_number(x) || x <= 0 || x >= 1) bad_argument(name, what, " between 0 and 1")
}

check_sites <- function(sites) {
  if (!is.null(sites) && !is_count(sites)) bad_argument("sites", "a whole number of sites from 1")
  if (is.null(sites)) NA else sites
}

power <- function(study, alpha = 0.05, sites = NULL) {
  check_share(alpha, "alpha", "the level of the test,")
  run_design(study, alpha = alpha, sites = check_sites(sites))
}

sites_needed <- function(study, power = 0.8, alpha = 0.05) {
  check_share(power, "power", "the power wanted,")
  check_share(alpha, "alpha", "the level of the test,")
  run_design(study, alpha = alpha, power = power)
}

# 'x' as from, to and step of an arithmetic sequence of whole numbers from 1.
sequence_of <- function(x, name) {
  ok <- is.numeric(x) && length(x) >= 1 && !anyNA(x) && all(x >= 1) && all(x == round(x)) &&
    (length(x) == 1 || (all(diff(x) > 0) && length(unique(diff(x))) == 1))
  if (!ok) bad_argument(name, "whole numbers from 1 in steps of one size, as seq(50, 300, by = 50)")
  c(min(x), max(x), if (length(x) > 1) diff(x)[1] else 1)
}

design_grid <- function(study, sites, visits = NULL, alpha = 0.05) {
  check_share(alpha, "alpha", "the level of the test,")
  if (missing(sites)) bad_argument("sites", "the numbers of sites, as seq(50, 300, by = 50)")
  s <- sequence_of(sites, "sites")
  v <- if (is.null(visits)) c(NA, NA) else {
    v <- sequence_of(visits, "visits")
    if (v[3] != 1) bad_argument("visits", "consecutive whole numbers, as 2:6")
    v[1:2]
  }
  table <- run_design(study, alpha = alpha, grid = c(s, v))
  class(table) <- c("occusim2_grid", class(table))
  table
}

cheapest_design <- function(study, budget = NULL, costs, coefficient, power = NULL,
                            alpha = 0.05) {
  check_share(alpha, "alpha", "the level of the test,")
  if (is.null(budget) == is.null(power)) {
    bad_argument("budget", "give budget (the least standard error within it) or power (the ",
                 "cheapest design with that power), one of them")
  }
  if (!is.null(budget) && (!is_number(budget) || budget <= 0)) {
    bad_argument("budget", "a positive number")
  }
  if (!is.null(power)) check_share(power, "power", "the power wanted,")
  if (missing(costs) || !is.numeric(costs) || is.null(names(costs)) ||
      !all(names(costs) %in% c("site", "visit", "first_visit")) ||
      !("visit" %in% names(costs)) || anyNA(costs) || any(costs <= 0) ||
      !all(is.finite(costs)) || anyDuplicated(names(costs))) {
    bad_argument("costs", "c(site = , visit = , first_visit = ): costs above 0 of a site, a ",
                 "visit and the first visit of a season (visit needed; first_visit is visit's ",
                 "unless given)")
  }
  all_costs <- c(site = 0, visit = 0, first_visit = costs[["visit"]])
  all_costs[names(costs)] <- costs
  if (missing(coefficient)) bad_argument("coefficient", "the coefficient whose se is planned")
  name <- engine_parameter(study, coefficient, "coefficient")
  run_design(study, alpha = alpha, power = if (is.null(power)) NA else power,
             budget = if (is.null(budget)) NA else budget, costs = unname(all_costs),
             coefficient = name)
}

plot.occusim2_grid <- function(x, parameter = NULL, ...) {
  parameters <- unique(x$parameter)
  if (is.null(parameter)) {
    slopes <- parameters[!grepl(":\\(Intercept\\)$|:intercept$", parameters)]
    parameter <- if (length(slopes) > 0) slopes[1] else parameters[1]
  }
  if (!(parameter %in% parameters)) {
    bad_argument("parameter", "one of ", paste(parameters, collapse = ", "))
  }
  rows <- x[x$parameter == parameter, ]
  visits <- sort(unique(rows$visits))
  colours <- seq_along(visits)
  graphics::plot(range(rows$sites), c(0, 1), type = "n", xlab = "sites", ylab = "power",
                 main = parameter, ...)
  graphics::abline(h = 0.8, lty = 3, col = "grey50")
  for (k in seq_along(visits)) {
    r <- rows[rows$visits == visits[k], ]
    graphics::lines(r$sites, r$power, col = colours[k], lwd = 2)
  }
  graphics::legend("bottomright", legend = paste(visits, "visits"), col = colours, lwd = 2,
                   bty = "n")
  invisible(x)
}
