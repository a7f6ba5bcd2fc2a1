function memcheck_test()
  % Runs an Octave session that calls every module, valid and refused, under valgrind's
  % memcheck. No block the modules allocated may be lost, and no memory error may pass through
  % them. A loss record belongs to the modules when the first frame above the allocator that is
  % not the C or C++ runtime nor an mx function of the host lies in a module or in our sources.
  mex_dir = fileparts(which("plainflow"));
  source_dir = fileparts(fileparts(fileparts(mfilename("fullpath"))));
  log_file = [tempname() ".memcheck"];
  session = sprintf("addpath('%s', '%s'); every_module_session(2)", mex_dir, fileparts(mfilename("fullpath")));
  command = sprintf(["valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible ", ...
                     "--keep-debuginfo=yes --fullpath-after= --num-callers=60 --log-file=%s ", ...
                     "octave-cli --norc --no-history --quiet --eval \"%s\" 2>&1"], log_file, session);
  [status, output] = system(command);
  assert(status == 0 && ! isempty(strfind(output, "session done")), output);
  text = fileread(log_file);
  delete(log_file);
  ours = @(location) strncmp(location, ["in " mex_dir "/"], numel(mex_dir) + 4) || ...
                     strncmp(location, [source_dir "/"], numel(source_dir) + 1);
  [leaked, all_lost, errors] = deal(0);
  for record = split_records(text)
    lines = strsplit(record{1}, "\n");
    header = lines{1};
    frames = regexp(lines(2:end), '^\s+(?:at|by) 0x[0-9A-Fa-f]+: (.*) \(([^()]*)\)$', "tokens", "once");
    frames = [frames{! cellfun(@isempty, frames)}].';
    if (isempty(frames))
      continue;
    end
    bytes = regexp(header, '^([\d,]+) (?:\([\d,]+ direct, [\d,]+ indirect\) )?bytes in [\d,]+ blocks are (?:definitely|indirectly|possibly) lost', "tokens", "once");
    if (! isempty(bytes))
      lost = str2double(strrep(bytes{1}, ",", ""));
      all_lost += lost;
      owner = first_caller(frames);
      if (owner > 0 && ours(frames{owner, 2}))
        leaked += lost;
        printf("lost by a module:\n%s\n\n", record{1});
      end
    elseif (any(cellfun(ours, frames(:, 2))))
      errors += 1;
      printf("memory error in a module:\n%s\n\n", record{1});
    end
  end
  printf("memcheck of a session calling every module: %d bytes lost by the modules, %d errors in them (%d bytes lost by Octave itself)\n",
         leaked, errors, all_lost);
  assert(leaked == 0 && errors == 0);
end

% The records of a valgrind log: its paragraphs, without the process prefix.
function records = split_records(text)
  text = regexprep(text, '(?m)^==\d+== ?', "");
  records = strsplit(text, "\n\n");
end

% The first frame above the allocation that is neither the C or C++ runtime nor the host's own
% allocating mx functions, or 0.
function index = first_caller(frames)
  runtime = '(vgpreload_|/libc\.so|/ld-linux|/libstdc\+\+|dl-tls\.c|allocatestack\.c|pthread_create\.c)';
  allocating = '^(mxMalloc|mxCalloc|mxRealloc|mxCreate\w+|mxDuplicateArray|mxArray::(malloc|calloc)\b)';
  for index = 1:rows(frames)
    if (isempty(regexp(frames{index, 2}, runtime, "once")) && isempty(regexp(frames{index, 1}, allocating, "once")))
      return;
    end
  end
  index = 0;
end
