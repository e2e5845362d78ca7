# Studies for the study engine: built from R objects (formulas through model.matrix, so the
# coefficient names are R's), read from a study file, written to one. A study is kept as the
# text of its study file and of the tables it names; the compiled engine reads that text, so R
# and occusim2-study share one reader.

# The blocks of coefficients, in the order the study file lists them.
block_names <- c("occupancy", "abundance", "detection", "colonization", "extinction",
                 "false_positives")

# The condition every refusal of this package raises: class occusim2_error, with 'argument'
# naming what was refused (NULL for a refusal of the engine).
occusim2_stop <- function(message, argument = NULL) {
  stop(structure(class = c("occusim2_error", "error", "condition"),
                 list(message = message, call = NULL, argument = argument)))
}

# Refuses argument 'name' with what it takes.
bad_argument <- function(name, ...) occusim2_stop(paste0(name, ": ", ...), argument = name)

# Calls the compiled function 'fun'; a refusal of the engine becomes an occusim2_error, with the
# temporary folder 'folder' taken out of the file names it cites.
engine <- function(fun, ..., folder = NULL) {
  out <- fun(...)
  if (!is.null(out$error)) {
    message <- out$error
    if (!is.null(folder)) message <- gsub(paste0(folder, "/"), "", message, fixed = TRUE)
    occusim2_stop(message)
  }
  out
}

engine_study <- function(path, folder = NULL) {
  engine(function(p) .Call(`_occusim2_engine_study_`, p), path, folder = folder)
}

is_number <- function(x) is.numeric(x) && length(x) == 1 && !is.na(x) && is.finite(x)
is_count <- function(x, low = 1) is_number(x) && x == round(x) && x >= low

# Numbers as the study file and its tables write them: every digit needed to read back the
# same double.
number_text <- function(x) {
  out <- sprintf("%.17g", x)
  short <- sprintf("%.15g", x)
  same <- !is.na(x) & as.numeric(short) == x
  out[same] <- short[same]
  out[!is.na(x) & x == 0] <- "0"
  out[is.na(x)] <- "NA"
  out
}

toml_string <- function(x) paste0("\"", gsub("\"", "\\\\\"", gsub("\\", "\\\\", x, fixed = TRUE),
                                             fixed = TRUE), "\"")

# A data frame as CSV lines: numbers in full, text quoted where it must be, NA as NA.
csv_lines <- function(data) {
  cell <- function(x) {
    if (is.factor(x)) x <- as.character(x)
    if (is.logical(x)) x <- as.integer(x)
    if (is.numeric(x)) return(number_text(x))
    x <- as.character(x)
    quote <- !is.na(x) & grepl("[\",\r\n]|^NA$|^ | $|^$", x)
    x[quote] <- paste0("\"", gsub("\"", "\"\"", x[quote], fixed = TRUE), "\"")
    x[is.na(x)] <- "NA"
    x
  }
  columns <- lapply(data, cell)
  c(paste(names(data), collapse = ","),
    if (nrow(data) > 0) do.call(paste, c(unname(columns), sep = ",")))
}

# A distribution given in R: the study file's text, as "normal(0, 1)".
distribution_text <- function(x, name) {
  if (!is.character(x) || length(x) != 1 || is.na(x)) {
    bad_argument(name, "a distribution is text, as \"normal(0, 1)\", \"uniform(0.5, 2)\" or ",
                 "\"categorical(dry = 0.5, wet = 0.5)\"")
  }
  x
}

# Covariates of one scope: NULL, a data frame (a table), or a named list of distributions.
covariate_source <- function(x, name, keys) {
  if (is.null(x)) return(list(kind = "none"))
  if (is.data.frame(x)) {
    missing_keys <- setdiff(keys, names(x))
    if (length(missing_keys) > 0) {
      bad_argument(name, "a data frame of ", name, " needs the column",
                   if (length(missing_keys) > 1) "s", " ", paste(missing_keys, collapse = ", "))
    }
    return(list(kind = "table", data = x))
  }
  if (is.list(x) || is.character(x)) {
    x <- as.list(x)
    if (length(x) == 0 || is.null(names(x)) || any(!nzchar(names(x)))) {
      bad_argument(name, "a data frame, or a named list of distributions, as list(forest = ",
                   "\"normal(0, 1)\")")
    }
    texts <- vapply(names(x), function(n) distribution_text(x[[n]], paste0(name, "$", n)), "")
    return(list(kind = "drawn", draws = texts))
  }
  bad_argument(name, "a data frame, or a named list of distributions, as list(forest = ",
               "\"normal(0, 1)\")")
}

# The covariates the engine knows of, from a first reading of the study without coefficients'
# covariates: name, scope, whether categorical, levels, drawn.
covariate_table <- function(info) {
  cov <- info$covariates
  data.frame(name = cov$name, scope = cov$scope, categorical = cov$categorical,
             drawn = cov$drawn, stringsAsFactors = FALSE)
}

# Reads the study written by 'write' into a fresh temporary folder with the engine; returns
# what it read.
check_with_engine <- function(toml, tables) {
  folder <- tempfile("occusim2-study-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  write_files(folder, "study.toml", toml, tables)
  engine_study(file.path(folder, "study.toml"), folder)
}

write_files <- function(folder, file, toml, tables) {
  writeLines(toml, file.path(folder, file), useBytes = TRUE)
  for (name in names(tables)) {
    target <- file.path(folder, name)
    dir.create(dirname(target), showWarnings = FALSE, recursive = TRUE)
    writeLines(tables[[name]], target, useBytes = TRUE)
  }
}

# The study file's lines.
study_toml <- function(model, sites, visits, seasons, missing_visits, standardize, draws,
                       blocks) {
  value <- function(x) if (is.character(x)) toml_string(x) else number_text(x)
  lines <- c(paste("model =", toml_string(model)), paste("sites =", value(sites)),
             paste("visits =", value(visits)), paste("seasons =", value(seasons)))
  if (!is.null(missing_visits) && missing_visits > 0) {
    lines <- c(lines, paste("missing_visits =", number_text(missing_visits)))
  }
  if (length(standardize) > 0) {
    lines <- c(lines, paste0("standardize = [", paste(toml_string(standardize), collapse = ", "),
                             "]"))
  }
  for (scope in names(draws)) {
    d <- draws[[scope]]
    if (length(d) == 0) next
    lines <- c(lines, "", paste0("[", scope, "_covariates]"),
               paste(toml_string(names(d)), "=", toml_string(unname(d))))
  }
  for (block in names(blocks)) {
    b <- blocks[[block]]
    lines <- c(lines, "", paste0("[", block, "]"), paste(toml_string(names(b)), "=",
                                                           number_text(unname(b))))
  }
  lines
}

# The blocks a model takes; false_positives is optional.
model_blocks <- function(model) {
  switch(model,
         occupancy = c("occupancy", "detection", "false_positives"),
         dynamic = c("occupancy", "colonization", "extinction", "detection", "false_positives"),
         counts = c("abundance", "detection"))
}

# The scopes of covariates each block may use.
block_scopes <- function(block) {
  switch(block, occupancy = , abundance = "site", colonization = , extinction = c("site", "season"),
         c("site", "season", "visit"))
}

study <- function(sites, visits = NULL, seasons = 1,
                  model = c("occupancy", "dynamic", "counts"),
                  occupancy = ~1, detection = ~1, colonization = ~1, extinction = ~1,
                  abundance = ~1, false_positives = NULL, coefficients,
                  site_covariates = NULL, visit_covariates = NULL, season_covariates = NULL,
                  missing_visits = 0, standardize = NULL) {
  model <- tryCatch(match.arg(model), error = function(e) {
    bad_argument("model", "\"occupancy\", \"dynamic\" or \"counts\"")
  })
  if (missing(sites)) bad_argument("sites", "a number of sites, or a data frame of site covariates")
  if (missing(coefficients) || !is.list(coefficients) || is.null(names(coefficients))) {
    bad_argument("coefficients", "a named list with one named numeric vector per block, as ",
                 "list(occupancy = c(\"(Intercept)\" = 0.4), detection = c(\"(Intercept)\" = -0.5))")
  }
  formulas <- list(occupancy = occupancy, abundance = abundance, detection = detection,
                   colonization = colonization, extinction = extinction,
                   false_positives = false_positives)
  blocks <- model_blocks(model)
  unknown <- setdiff(names(coefficients), blocks)
  if (length(unknown) > 0) {
    bad_argument("coefficients", "model = \"", model, "\" takes no block ", unknown[1],
                 "; its blocks are ", paste(blocks, collapse = ", "))
  }
  if (!("false_positives" %in% names(coefficients)) && is.null(false_positives)) {
    blocks <- setdiff(blocks, "false_positives")
  }
  if ("false_positives" %in% blocks && is.null(false_positives)) formulas$false_positives <- ~1

  # Sites: a number with drawn covariates, or a table.
  site_ids <- NULL
  if (is.data.frame(sites)) {
    if (nrow(sites) == 0) bad_argument("sites", "the data frame has no row")
    if (!is.null(site_covariates)) {
      bad_argument("site_covariates", "not taken when sites is a data frame, whose columns are ",
                   "the site covariates")
    }
    site_ids <- if ("site" %in% names(sites)) as.character(sites$site) else
      as.character(seq_len(nrow(sites)))
    if (anyNA(site_ids) || anyDuplicated(site_ids)) {
      bad_argument("sites", "column site: each site id once, none missing")
    }
    site_source <- list(kind = "table", data = sites)
  } else {
    if (!is_count(sites)) {
      bad_argument("sites", "a whole number of sites from 1, or a data frame of site covariates")
    }
    site_source <- covariate_source(site_covariates, "site_covariates", character(0))
    if (site_source$kind == "table") {
      bad_argument("site_covariates", "distributions, as list(forest = \"normal(0, 1)\"); give a ",
                   "data frame of site covariates as sites")
    }
  }
  dynamic <- model == "dynamic"
  visit_keys <- c("site", if (dynamic) "season", "visit")
  visit_source <- covariate_source(visit_covariates, "visit_covariates", visit_keys)
  season_source <- covariate_source(season_covariates, "season_covariates", c("site", "season"))
  if (!dynamic && season_source$kind != "none") {
    bad_argument("season_covariates", "only model = \"dynamic\" has seasons")
  }
  if (season_source$kind == "table") {
    seasons_value <- "seasons.csv"
  } else {
    if (!is_count(seasons)) bad_argument("seasons", "a whole number of seasons from 1")
    if (!dynamic && seasons != 1) {
      bad_argument("seasons", "more than one season needs model = \"dynamic\"")
    }
    if (dynamic && seasons < 2) bad_argument("seasons", "model = \"dynamic\" needs 2 or more")
    seasons_value <- seasons
  }

  # Visits: a number (less a share or a matrix of visits not made), or a table of those made.
  visit_table <- NULL
  share <- 0
  if (visit_source$kind == "table") {
    visit_table <- visit_source$data
    most <- suppressWarnings(max(as.numeric(visit_table$visit), na.rm = TRUE))
    if (!is.null(visits) && (!is_count(visits) || visits != most)) {
      bad_argument("visits", "the visits per season are the largest visit of visit_covariates (",
                   most, "); leave visits out")
    }
    if (!identical(missing_visits, 0)) {
      bad_argument("missing_visits", "not taken with a data frame of visit_covariates, which ",
                   "lists the visits made")
    }
    visits_value <- "visits.csv"
  } else {
    if (!is_count(visits)) bad_argument("visits", "a whole number of visits per season from 1")
    visits_value <- visits
    if (is.matrix(missing_visits)) {
      if (!is.numeric(seasons_value) || !is.numeric(sites)) {
        bad_argument("missing_visits", "a matrix of visits not made needs sites and seasons as ",
                     "numbers")
      }
      columns <- visits * seasons_value
      if (!is.logical(missing_visits) || anyNA(missing_visits) ||
          !identical(dim(missing_visits), as.integer(c(sites, columns)))) {
        bad_argument("missing_visits", "a logical matrix of ", sites, " sites x ", columns,
                     " visits (TRUE where a visit is not made), or a share from 0 to below 1")
      }
      if (visit_source$kind == "drawn") {
        bad_argument("missing_visits", "a matrix of visits not made takes visit covariates as a ",
                     "data frame (site, visit, covariates), or drawn ones with a share of ",
                     "visits not made")
      }
      made <- which(!missing_visits, arr.ind = TRUE)
      made <- made[order(made[, 1], made[, 2]), , drop = FALSE]
      visit_table <- data.frame(site = made[, 1])
      if (dynamic) visit_table$season <- (made[, 2] - 1) %/% visits + 1
      visit_table$visit <- (made[, 2] - 1) %% visits + 1
      visits_value <- "visits.csv"
    } else {
      if (!is_number(missing_visits) || missing_visits < 0 || missing_visits >= 1) {
        bad_argument("missing_visits", "a share from 0 to below 1, or a logical matrix of sites x ",
                     "visits (TRUE where a visit is not made)")
      }
      share <- missing_visits
    }
  }
  season_table <- if (season_source$kind == "table") season_source$data

  if (!is.null(standardize) && (!is.character(standardize) || anyNA(standardize))) {
    bad_argument("standardize", "the names of numeric covariates to centre and scale")
  }
  draws <- list(site = if (site_source$kind == "drawn") site_source$draws,
                season = if (season_source$kind == "drawn") season_source$draws,
                visit = if (visit_source$kind == "drawn") visit_source$draws)
  tables <- list(site = if (site_source$kind == "table") site_source$data,
                 season = season_table, visit = visit_table)
  files <- c(site = "sites.csv", season = "seasons.csv", visit = "visits.csv")
  place <- list(sites = if (is.null(tables$site)) sites else "sites.csv",
                visits = visits_value, seasons = seasons_value)

  # A first reading with intercepts only: the engine checks the tables and distributions and
  # says which covariates there are, their scopes and levels.
  state <- if (model == "counts") "abundance" else "occupancy"
  table_lines <- function(tables) {
    out <- list()
    for (scope in names(files)) if (!is.null(tables[[scope]])) {
      out[[files[[scope]]]] <- csv_lines(tables[[scope]])
    }
    out
  }
  intercepts <- lapply(setNames(blocks, blocks), function(b) c(intercept = 0))
  first <- study_toml(model, place$sites, place$visits, place$seasons, share, NULL, draws,
                      intercepts)
  info <- check_with_engine(first, table_lines(tables))
  known <- covariate_table(info)
  levels_of <- setNames(info$covariates$levels, known$name)

  # Each block's model matrix: R's column names, and what the study file writes for each.
  prototype <- function(name) {
    k <- known[known$name == name, ]
    if (k$drawn) {
      if (k$categorical) return(factor(character(0), levels = levels_of[[name]]))
      return(numeric(0))
    }
    x <- tables[[k$scope]][[name]]
    if (is.logical(x)) x <- factor(x, levels = c(FALSE, TRUE))
    if (is.character(x)) x <- factor(x)
    if (is.factor(x)) return(factor(character(0), levels = levels(x)))
    numeric(0)
  }
  derived <- list()  # scope -> data frame of derived columns
  derived_names <- character(0)
  names_table <- NULL
  toml_blocks <- list()
  for (block in blocks) {
    f <- formulas[[block]]
    label <- paste0(block, " = ", if (inherits(f, "formula")) deparse1(f) else "")
    if (!inherits(f, "formula") || length(f) != 2) {
      bad_argument(block, "a one-sided formula, as ~ forest + habitat")
    }
    allowed <- known$name[known$scope %in% block_scopes(block)]
    for (v in all.vars(f)) {
      if (!(v %in% known$name)) {
        bad_argument(block, "there is no covariate \"", v, "\"; known: ",
                     if (length(allowed) > 0) paste(allowed, collapse = ", ") else "none")
      }
      if (!(v %in% allowed)) {
        bad_argument(block, v, " is a ", known$scope[known$name == v], " covariate, which ", block,
                     " cannot use")
      }
    }
    if (attr(terms(f), "intercept") == 0) bad_argument(block, "the formula needs its intercept")
    proto <- as.data.frame(lapply(setNames(all.vars(f), all.vars(f)), prototype))
    matrix0 <- tryCatch(model.matrix(f, proto), error = function(e) {
      bad_argument(block, conditionMessage(e))
    })
    columns <- colnames(matrix0)
    term_labels <- attr(terms(f), "term.labels")
    assign <- attr(matrix0, "assign")
    keys <- character(length(columns))
    keys[1] <- "intercept"
    full <- NULL
    for (j in seq_along(columns)[-1]) {
      term <- term_labels[assign[j]]
      if (term %in% known$name && !is.factor(proto[[term]])) {
        keys[j] <- term
        next
      }
      if (term %in% known$name && is.factor(proto[[term]]) &&
          known$drawn[known$name == term] &&
          columns[j] %in% paste0(term, levels(proto[[term]])[-1])) {
        keys[j] <- paste0(term, "=", substring(columns[j], nchar(term) + 1))
        next
      }
      # A column the study file cannot name: a level of a table's factor, an interaction, a
      # transformation. Its values go into a table as a column of their own.
      vars <- all.vars(str2lang(paste0("~", gsub("`", "", term, fixed = TRUE))))
      if (length(vars) == 0) vars <- all.vars(f)
      scope_rank <- c(site = 1, season = 2, visit = 3)
      scope <- names(scope_rank)[max(scope_rank[known$scope[match(vars, known$name)]])]
      drawn <- vars[known$drawn[match(vars, known$name)]]
      if (length(drawn) > 0 || is.null(tables[[scope]])) {
        bad_argument(block, "the term ", term, " needs the values of ",
                     paste(if (length(drawn) > 0) drawn else vars, collapse = ", "),
                     ", which are drawn: with drawn covariates a formula names covariates and ",
                     "factors only; give the covariates as a data frame for this term")
      }
      used <- intersect(vars, standardize)
      if (length(used) > 0) {
        bad_argument("standardize", used[1], " is in the term ", term, " of ", block,
                     "; standardize it in the data frame instead")
      }
      if (is.null(full) || !identical(attr(full, "scope"), scope)) {
        full <- level_matrix(f, scope, tables, site_ids, proto)
        attr(full, "scope") <- scope
      }
      values <- unname(full[, columns[j]])
      name <- NULL
      for (n in names(derived[[scope]])) if (identical(derived[[scope]][[n]], values)) name <- n
      if (is.null(name)) {
        name <- make.unique(c(known$name, derived_names, names(tables[[scope]]),
                              make.names(columns[j])), sep = "_")
        name <- gsub("[^A-Za-z0-9_.]", "_", name[length(name)])
        derived_names <- c(derived_names, name)
        if (is.null(derived[[scope]])) derived[[scope]] <- list()
        derived[[scope]][[name]] <- values
      }
      keys[j] <- name
    }
    given <- coefficients[[block]]
    where <- paste0("coefficients$", block)
    expected <- paste(columns, collapse = ", ")
    if (is.null(given)) bad_argument(where, "missing: give ", expected)
    if (!is.numeric(given) || is.null(names(given))) {
      bad_argument(where, "a named numeric vector with the names ", expected)
    }
    lost <- setdiff(columns, names(given))
    extra <- setdiff(names(given), columns)
    if (length(lost) > 0 || length(extra) > 0 || anyDuplicated(names(given))) {
      bad_argument(where, if (length(lost) > 0) paste0("missing ", paste(lost, collapse = ", "), "; "),
                   if (length(extra) > 0) paste0("unknown ", paste(extra, collapse = ", "), "; "),
                   if (anyDuplicated(names(given))) "a name given twice; ",
                   "expected ", expected)
    }
    if (any(!is.finite(given))) bad_argument(where, "finite numbers on the link scale")
    toml_blocks[[block]] <- setNames(unname(given[columns]), keys)
    names_table <- rbind(names_table, data.frame(block = block, name = columns, key = keys,
                                                 stringsAsFactors = FALSE))
  }
  for (scope in names(derived)) {
    tables[[scope]] <- cbind(tables[[scope]], as.data.frame(derived[[scope]],
                                                            check.names = FALSE))
  }
  toml <- study_toml(model, place$sites, place$visits, place$seasons, share, standardize, draws,
                     toml_blocks)
  table_text <- table_lines(tables)
  info <- check_with_engine(toml, table_text)
  data <- list(sites = if (is.data.frame(sites)) sites, visits = visit_source$data,
               seasons = season_table)
  new_study(toml, table_text, info, names_table, data)
}

# The values of formula 'f''s model matrix at the rows of the table of 'scope': site
# covariates joined to the season and visit rows by site, season covariates by site and season.
level_matrix <- function(f, scope, tables, site_ids, proto) {
  data <- tables[[scope]]
  if (scope != "site" && !is.null(tables$site)) {
    row <- match(as.character(data$site), site_ids)
    if (anyNA(row)) {
      bad_argument(paste0(scope, "_covariates"), "row ", which(is.na(row))[1], ": there is no site ",
                   data$site[which(is.na(row))[1]])
    }
    site_part <- tables$site[row, setdiff(names(tables$site), c("site", names(data))), drop = FALSE]
    data <- cbind(data, site_part)
  }
  if (scope == "visit" && !is.null(tables$season)) {
    key <- paste(tables$season$site, tables$season$season)
    row <- match(paste(data$site, data$season), key)
    season_part <- tables$season[row, setdiff(names(tables$season), names(data)), drop = FALSE]
    data <- cbind(data, season_part)
  }
  # Covariates of a finer scope than this table's rows take a placeholder: the columns asked
  # for do not depend on them.
  for (v in names(proto)) {
    if (is.null(data[[v]])) {
      data[[v]] <- if (is.factor(proto[[v]])) factor(rep(levels(proto[[v]])[1], nrow(data)),
                                                     levels = levels(proto[[v]])) else 0
    } else if (is.factor(proto[[v]])) {
      data[[v]] <- factor(as.character(data[[v]]), levels = levels(proto[[v]]))
    }
  }
  frame <- model.frame(f, data, na.action = na.pass)
  model.matrix(f, frame)
}

new_study <- function(toml, tables, info, names_table, data) {
  if (is.null(names_table)) {
    names_table <- data.frame(block = info$blocks, name = info$keys, key = info$keys,
                              stringsAsFactors = FALSE)
  }
  # The engine's coefficients in its stacked order, with the names R gives them.
  at <- match(paste(info$blocks, info$keys), paste(names_table$block, names_table$key))
  parameters <- data.frame(block = info$blocks, key = info$keys,
                           name = names_table$name[at], value = info$theta,
                           stringsAsFactors = FALSE)
  coefficients <- list()
  for (block in unique(parameters$block)) {
    rows <- names_table[names_table$block == block, ]
    p <- parameters[parameters$block == block, ]
    coefficients[[block]] <- setNames(p$value[match(rows$key, p$key)], rows$name)
  }
  structure(list(model = info$model, toml = toml, tables = tables, coefficients = coefficients,
                 parameters = parameters, info = info, data = data),
            class = "occusim2_study")
}

print.occusim2_study <- function(x, ...) {
  info <- x$info
  cat("occusim2 study: model ", info$model, ", ", info$sites, " sites, ", info$visits,
      " visits per season", if (info$seasons > 1) paste0(", ", info$seasons, " seasons"), "\n",
      sep = "")
  for (block in names(x$coefficients)) {
    b <- x$coefficients[[block]]
    cat("  ", block, ": ", paste(names(b), "=", format(b), collapse = ", "), "\n", sep = "")
  }
  invisible(x)
}

read_study <- function(path) {
  if (!is.character(path) || length(path) != 1 || is.na(path)) {
    bad_argument("path", "the name of a study file")
  }
  info <- engine_study(path)
  folder <- dirname(path)
  tables <- list()
  for (name in c(info$sites_file, info$visits_file, info$seasons_file)) {
    if (!nzchar(name)) next
    tables[[name]] <- readLines(if (startsWith(name, "/")) name else file.path(folder, name),
                                warn = FALSE)
  }
  toml <- readLines(path, warn = FALSE)
  new_study(toml, tables[!startsWith(as.character(names(tables)), "/")], info, NULL, list())
}

write_study <- function(study, path, overwrite = FALSE) {
  if (!inherits(study, "occusim2_study")) bad_argument("study", "a study from study() or read_study()")
  if (!is.character(path) || length(path) != 1 || is.na(path)) {
    bad_argument("path", "the name of the study file to write")
  }
  targets <- c(path, file.path(dirname(path), names(study$tables)))
  if (!overwrite && any(file.exists(targets))) {
    bad_argument("path", targets[file.exists(targets)][1], " exists; overwrite = TRUE replaces it")
  }
  dir.create(dirname(path), showWarnings = FALSE, recursive = TRUE)
  write_files(dirname(path), basename(path), study$toml, study$tables)
  invisible(path)
}
