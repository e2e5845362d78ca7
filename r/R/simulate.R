# Data sets of a study, drawn in memory by the compiled engine, shaped as R's occupancy
# packages take them.

# A study engine's seed from R's own generator, so that set.seed() repeats a script: a whole
# number below 2^53 (the programs' seeds, drawn by draw_seed(), are smaller).
draw_study_seed <- function() {
  high <- floor(stats::runif(1) * 2^31)
  low <- floor(stats::runif(1) * 2^22)
  sprintf("%.0f", high * 2^22 + low)
}

# 'seed' as the engine takes it: digits of a whole number from 0 to 2^64 - 1.
seed_text <- function(seed) {
  if (is.null(seed)) return(draw_study_seed())
  if (is.character(seed) && length(seed) == 1 && grepl("^[0-9]{1,20}$", seed)) return(seed)
  if (is_number(seed) && seed >= 0 && seed == round(seed) && seed <= 2^53) {
    return(sprintf("%.0f", seed))
  }
  bad_argument("seed", "a whole number from 0 to 2^53, digits as text for larger seeds, or NULL ",
               "for a seed from R's generator")
}

# The covariate values of the drawn design for the covariates of 'scope', as a data frame:
# categorical values as factors with the study's levels.
design_frame <- function(out, info, scope) {
  cov <- info$covariates
  keep <- which(cov$scope == scope)
  columns <- lapply(keep, function(k) {
    v <- out$values[[k]]
    v[is.nan(v)] <- NA
    if (cov$categorical[k]) factor(cov$levels[[k]][v + 1], levels = cov$levels[[k]]) else v
  })
  names(columns) <- cov$name[keep]
  rows <- switch(scope, site = out$sites, season = out$sites * out$seasons,
                 visit = out$sites * out$seasons * out$visits)
  if (length(columns) == 0) return(data.frame(row.names = seq_len(rows))[, FALSE, drop = FALSE])
  new_frame(columns, rows)
}

# A data frame of equal-length columns, made directly: as.data.frame() checks and copies what
# is already right.
new_frame <- function(columns, rows) {
  structure(columns, class = "data.frame", row.names = .set_row_names(rows))
}

# The study's file and tables as the engine takes them: texts, each line ended as a file ends it.
engine_texts <- function(object) {
  text <- function(lines) paste0(lines, "\n", collapse = "")
  list(toml = text(object$toml), names = as.character(names(object$tables)),
       tables = vapply(object$tables, text, "", USE.NAMES = FALSE))
}

# A table of 'scope' written by the user (a data frame, or the text of a study's table),
# without its key columns, with one row for each cell of the full grid (NA where it has none).
table_frame <- function(data, text, scope, out, keys) {
  if (is.null(data)) data <- utils::read.csv(text = text, check.names = FALSE)
  ids <- out$site_ids
  grid_site <- rep(ids, each = if (scope == "visit") out$seasons * out$visits else out$seasons)
  grid <- paste(grid_site,
                if ("season" %in% keys) rep(rep(seq_len(out$seasons),
                                                each = if (scope == "visit") out$visits else 1),
                                            out$sites) else 1,
                if (scope == "visit") rep(seq_len(out$visits), out$sites * out$seasons) else 1)
  key <- paste(as.character(data$site),
               if ("season" %in% keys && !is.null(data$season)) data$season else 1,
               if (scope == "visit") data$visit else 1)
  rows <- match(grid, key)
  frame <- data[rows, setdiff(names(data), keys), drop = FALSE]
  rownames(frame) <- NULL
  frame
}

simulate.occusim2_study <- function(object, nsim = 1, seed = NULL, ...) {
  if (!is_count(nsim) || nsim > .Machine$integer.max) {
    bad_argument("nsim", "a whole number of data sets from 1")
  }
  seed <- seed_text(seed)
  texts <- engine_texts(object)
  out <- engine(function(...) .Call(`_occusim2_engine_design_values_`, ...), texts$toml,
                texts$names, texts$tables, seed)
  info <- object$info
  dynamic <- info$model == "dynamic"

  # The design, the same in every data set.
  site_covs <- if (!is.null(object$data$sites)) object$data$sites else
    if (nzchar(info$sites_file)) utils::read.csv(text = object$tables[[info$sites_file]],
                                                 check.names = FALSE) else
      design_frame(out, info, "site")
  rownames(site_covs) <- NULL
  visit_keys <- c("site", "season", "visit")
  obs_covs <- if (nzchar(info$visits_file)) {
    drawn <- design_frame(out, info, "visit")
    drawn <- drawn[, info$covariates$drawn[info$covariates$scope == "visit"], drop = FALSE]
    own <- table_frame(object$data$visits, object$tables[[info$visits_file]], "visit", out,
                       visit_keys)
    own <- own[, setdiff(names(own), names(drawn)), drop = FALSE]
    own <- own[, setdiff(names(own), derived_columns(object)), drop = FALSE]
    cbind(own, drawn)
  } else {
    design_frame(out, info, "visit")
  }
  if (!all(out$made)) {
    for (k in seq_along(obs_covs)) obs_covs[[k]][!out$made] <- NA
  }
  season_covs <- NULL
  if (dynamic) {
    season_covs <- if (nzchar(info$seasons_file)) {
      own <- table_frame(object$data$seasons, object$tables[[info$seasons_file]], "season", out,
                         c("site", "season"))
      own[, setdiff(names(own), derived_columns(object)), drop = FALSE]
    } else {
      design_frame(out, info, "season")
    }
  }
  derived <- derived_columns(object)
  if (any(names(site_covs) %in% derived)) {
    site_covs <- site_covs[, setdiff(names(site_covs), derived), drop = FALSE]
  }

  # Each data set is a copy of this one with its own y and truth, made by the engine.
  data <- list(y = NULL, site_covs = site_covs, obs_covs = obs_covs, n_primary = out$seasons,
               truth = NULL)
  if (dynamic) data$season_covs <- season_covs
  data <- structure(data, model = info$model, false_positives = info$false_positives,
                    class = "occusim2_data")
  sets <- engine(function(...) .Call(`_occusim2_engine_simulate_`, ...), texts$toml,
                 texts$names, texts$tables, seed, as.integer(nsim), data)
  structure(sets, seed = seed, class = "occusim2_simulation")
}

# Columns study() added to the tables for terms a study file cannot name.
derived_columns <- function(study) {
  keys <- study$parameters$key[study$parameters$key != study$parameters$name]
  keys[!grepl("=", keys, fixed = TRUE) & keys != "intercept"]
}

print.occusim2_simulation <- function(x, ...) {
  cat(length(x), " simulated data set", if (length(x) != 1) "s", " (seed ", attr(x, "seed"),
      ")\n", sep = "")
  if (length(x) > 0) print(x[[1]])
  invisible(x)
}

print.occusim2_data <- function(x, ...) {
  y <- x$y
  cat("occusim2 data (", attr(x, "model"), "): ", nrow(y), " sites x ", ncol(y), " visits",
      if (x$n_primary > 1) paste0(" (", x$n_primary, " seasons)"), ", ", sum(!is.na(y)),
      " made\n", sep = "")
  cat("  site covariates: ", paste(names(x$site_covs), collapse = ", "), "\n", sep = "")
  cat("  visit covariates: ", paste(names(x$obs_covs), collapse = ", "), "\n", sep = "")
  invisible(x)
}

"[.occusim2_simulation" <- function(x, i) {
  structure(unclass(x)[i], seed = attr(x, "seed"), class = "occusim2_simulation")
}

as_unmarked <- function(x) {
  if (!inherits(x, "occusim2_data")) {
    bad_argument("x", "one data set of simulate(), as simulate(study)[[1]]")
  }
  if (!requireNamespace("unmarked", quietly = TRUE)) {
    occusim2_stop("as_unmarked needs the unmarked package, which is not installed")
  }
  site_covs <- if (ncol(x$site_covs) > 0) x$site_covs
  obs_covs <- if (ncol(x$obs_covs) > 0) x$obs_covs
  y <- x$y
  model <- attr(x, "model")
  if (model == "counts") {
    return(unmarked::unmarkedFramePCount(y = y, siteCovs = site_covs, obsCovs = obs_covs))
  }
  if (isTRUE(attr(x, "false_positives"))) {
    return(unmarked::unmarkedFrameOccuFP(y = y, siteCovs = site_covs, obsCovs = obs_covs,
                                         type = c(0, ncol(y), 0)))
  }
  if (model == "dynamic") {
    yearly <- if (!is.null(x$season_covs) && ncol(x$season_covs) > 0) x$season_covs
    return(unmarked::unmarkedMultFrame(y = y, siteCovs = site_covs, obsCovs = obs_covs,
                                       numPrimary = x$n_primary, yearlySiteCovs = yearly))
  }
  unmarked::unmarkedFrameOccu(y = y, siteCovs = site_covs, obsCovs = obs_covs)
}
